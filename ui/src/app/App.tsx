// The root of the front end: it chooses the screen, checks the drivers once at start, holds the
// state the main shell's pages share, names the window and keeps the community heartbeat going.

import { useEffect, useState } from "react";
import { useFocusAfterChange } from "../components/focus";
import { LiveDataProvider } from "../devices/liveData";
import { useDevicePipeline } from "../devices/pipeline";
import { setWindowTitle } from "../lib/platform";
import { ResetReleaseProvider, type ResetRelease } from "../settings/factoryReset";
import { DriverSetupScreen } from "../setup/DriverSetupScreen";
import { LanguageScreen } from "../setup/LanguageScreen";
import { getPartnerConfig, getPreferences, updatePreferences } from "../lib/storage";
import { useTesterMode } from "../tester/useTesterMode";
import { useBootDriverCheck } from "./bootCheck";
import { useDesktopChoices } from "./desktopChoices";
import { MainShell } from "./MainShell";
import { ScreenBoundary } from "./ScreenBoundary";
import { afterFirstPaint, preloadScreens, SignInScreen, WelcomeWizard } from "./screens";
import { useAuth } from "../web/auth";
import { useCommunityHeartbeat } from "../web/heartbeat";
import { UpdateNotice } from "../web/UpdateNotice";
import { useSimSessionTracking } from "../sim/useSimSessionTracking";
import { chooseScreen, showsLoginPrompt } from "./screen";

const pageRoot = () => document.getElementById("root");

export function App() {
  const [preferences] = useState(getPreferences);
  const [languageChosen, setLanguageChosen] = useState(preferences.languageChosen === true);
  const [authSkipped, setAuthSkipped] = useState(preferences.authSkipped === true);
  const [firstRunComplete, setFirstRunComplete] = useState(preferences.firstRunComplete === true);
  const [partnerConfig] = useState(getPartnerConfig);
  const [driversChecked, setDriversChecked] = useState(false);
  const [driversReady, setDriversReady] = useState(false);
  const [showDriverSetup, setShowDriverSetup] = useState(false);

  const tester = useTesterMode();
  const auth = useAuth();
  const tracking = useSimSessionTracking(true);
  const pipeline = useDevicePipeline(driversChecked && driversReady);
  useCommunityHeartbeat(partnerConfig, tracking.isInSim);
  useDesktopChoices();

  useBootDriverCheck((result) => {
    setDriversReady(result.driversReady);
    if (result.showDriverSetup) setShowDriverSetup(true);
    setDriversChecked(true);
  });

  // Once the first screen is painted, the other screens' scripts load and their texts' type faces
  // are found while the user looks at it, so none waits when it is opened and none holds the
  // first screen up. The faces are found by a module that comes with those scripts.
  useEffect(() => {
    let live = true;
    let stop = () => {};
    const cancel = afterFirstPaint(() => {
      void preloadScreens();
      // A script that does not come (the page is being left, or is older than the program) leaves
      // each face to be found when first drawn.
      import("./typeFaces").then(
        (faces) => live && (stop = faces.findLaterTypeFaces()),
        () => {},
      );
    });
    return () => {
      live = false;
      cancel();
      stop();
    };
  }, []);

  const partnerAppName = partnerConfig?.partnerAppName;
  useEffect(() => {
    setWindowTitle(partnerAppName || "Vantorel").catch(() => {});
  }, [partnerAppName]);

  // What the settings page's factory reset lets go of before it clears storage.
  const release: ResetRelease = {
    devices: {
      holdConnections: pipeline.holdConnections,
      resumeConnections: pipeline.resumeConnections,
      disconnectSavedDevice: pipeline.disconnectSavedDevice,
    },
    endActiveSession: tracking.endActiveSession,
    resumeTracking: tracking.resumeTracking,
    // The sign-out removes the token from the secret store.
    signOut: auth.logout,
  };

  const signedIn = auth.user != null;
  const driverSetupDone = () => {
    setDriversReady(true);
    setShowDriverSetup(false);
  };

  const screen = chooseScreen({ languageChosen, authSkipped, firstRunComplete, partnerConfig, signedIn, driversChecked, showDriverSetup });
  // The control that led to the next screen is gone with its screen.
  useFocusAfterChange(screen, pageRoot);

  const renderScreen = () => {
    switch (screen) {
      case "language":
        return <LanguageScreen onComplete={() => setLanguageChosen(true)} />;
      case "signIn":
        return (
          <SignInScreen
            authMode={partnerConfig?.authMode}
            partnerName={partnerConfig?.partnerName}
            partnerLogoUrl={partnerConfig?.partnerLogoUrl}
            partnerAppName={partnerConfig?.partnerAppName}
            user={auth.user}
            isLoading={auth.isLoading}
            error={auth.error}
            login={auth.login}
            awaitingBrowser={auth.awaitingBrowser}
            onContinue={() => {
              setAuthSkipped(true);
              updatePreferences({ authSkipped: true });
            }}
          />
        );
      case "wizard":
        return <WelcomeWizard partnerConfig={partnerConfig} onComplete={() => setFirstRunComplete(true)} />;
      case "driverSetup":
        return <DriverSetupScreen onComplete={driverSetupDone} onSkip={driverSetupDone} />;
      case "main":
        return (
          <ResetReleaseProvider value={release}>
            <LiveDataProvider value={pipeline.liveData}>
              <UpdateNotice />
              <MainShell
                hidDevices={pipeline.hidDevices}
                savedDevices={pipeline.savedDevices}
                connectedDevicePaths={pipeline.connectedDevicePaths}
                settings={pipeline.settings}
                liveSimStatus={tracking.liveStatus}
                recording={tracking.recording}
                activeSessionId={tracking.activeSessionId}
                taggedEncounterAlerts={tracking.taggedEncounterAlerts}
                onConnectDevice={pipeline.connectSavedDevice}
                onDisconnectDevice={pipeline.disconnectSavedDevice}
                onSaveDevice={pipeline.saveNewDevice}
                onRemoveDevice={pipeline.removeSavedDevice}
                onUpdateSettings={pipeline.updateDeviceSettings}
                onShowDriverSetup={() => setShowDriverSetup(true)}
                tester={tester}
                partnerConfig={partnerConfig}
                showLoginPrompt={showsLoginPrompt(authSkipped, signedIn, partnerConfig)}
                onLogin={auth.login}
                onDismissTaggedEncounterAlert={tracking.dismissTaggedEncounterAlert}
              />
            </LiveDataProvider>
          </ResetReleaseProvider>
        );
    }
  };

  // A screen that fails while drawing is replaced by the failure screen; the root's devices,
  // tracking and sign-in go on, so its factory reset releases them as the settings page's does.
  return (
    <ScreenBoundary key={screen} release={release}>
      {renderScreen()}
    </ScreenBoundary>
  );
}
