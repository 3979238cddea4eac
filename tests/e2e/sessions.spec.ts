// Driving sessions end to end: a synthetic iRacing runs beside the real program, the bridge
// reads it, and the page's session tracking records what it sees in the real store file.

import { expect, test } from "./fixtures";
import { FakeGame, IRacingPage } from "./iracing";
import type { Program } from "./program";

test.use({ programOptions: { ownProcessList: true } });

const SESSION_INFO = `---
WeekendInfo:
 TrackID: 163
 TrackDisplayName: Spa-Francorchamps
 TrackConfigName: Grand Prix
 TrackLength: 7.00 km
 SubSessionID: 4242
SessionInfo:
 Sessions:
 - SessionNum: 0
   SessionName: RACE
DriverInfo:
 DriverCarIdx: 1
 Drivers:
 - CarIdx: 0
   UserName: Pace Car
   CarScreenName: Safety Car
 - CarIdx: 1
   UserName: Anna Kowalski
   CarScreenName: Mazda MX-5 Cup
   CarNumber: "7"
   IRating: 2150
 - CarIdx: 2
   UserName: Bert Lang
   CarScreenName: Mazda MX-5 Cup
   CarNumber: "12"
   IRating: 1890
...
`;

/** iRacing on track at Spa: the player in car 1 on lap `lap`, second behind car 2. */
function startIRacing(program: Program, lap = 1) {
  const page = IRacingPage.create(program.shmDir)
    .sessionInfo(SESSION_INFO)
    .values({
      PlayerCarIdx: 1,
      IsOnTrack: true,
      SessionNum: 0,
      SessionState: 4,
      Lap: lap,
      LapCurrentLapTime: 12.5,
      LapLastLapTime: -1,
      LapBestLapTime: -1,
      FuelLevel: 40,
      Speed: 42,
    })
    .set("CarIdxPosition", 2, 1)
    .set("CarIdxPosition", 1, 2)
    .set("CarIdxTrackSurface", 3, 1)
    .set("CarIdxTrackSurface", 3, 2)
    .publish()
    .run();
  const game = new FakeGame(program.procDir);
  return {
    page,
    async stop() {
      page.stop();
      await game.stop();
    },
  };
}

async function call<T>(program: Program, command: string, body: unknown = {}): Promise<T> {
  const reply = await program.post(command, body);
  if (reply.status !== 200) throw new Error(`${command}: ${reply.status} ${JSON.stringify(reply.body)}`);
  return reply.body as T;
}

test("the synthetic iRacing is what the bridge reads, and its end is the bridge's", async ({ program }) => {
  const iracing = startIRacing(program);
  try {
    const status = await call<{ simulator: string; connected: boolean }>(program, "plugin:sim-bridge|auto_connect");
    expect(status).toMatchObject({ simulator: "iRacing", connected: true });
    await expect
      .poll(() => call<{ track: { displayName: string } }>(program, "plugin:sim-bridge|get_session").then((s) => s.track.displayName))
      .toBe("Spa-Francorchamps - Grand Prix");
    const standings = await call<{ drivers: { name: string }[]; playerIdx: number }>(program, "plugin:sim-bridge|get_standings");
    expect(standings.drivers.map((d) => d.name)).toEqual(["Anna Kowalski", "Bert Lang"]);
    expect(standings.playerIdx).toBe(1);
  } finally {
    await iracing.stop();
  }
  await expect.poll(async () => (await program.post("plugin:sim-bridge|get_session")).body).toEqual({
    type: "notConnected",
    message: "No iRacing connection",
  });
});
