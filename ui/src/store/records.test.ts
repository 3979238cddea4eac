import { describe, expect, it } from "vitest";
import { createDriver, createDrivingSession, createIncident, createLapRecord } from "./records";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

describe("record factories", () => {
  it("leave every option that is not given out of the JSON, never null", () => {
    const records = [
      createDrivingSession("iRacing", "Spa", "race", { carName: null, carClass: undefined }),
      createLapRecord("s1", 3, null, { sector1: undefined }),
      createDriver("Anna", "acc", null),
      createIncident("s1", "d1", "minor", false, { location: null }),
    ];
    for (const record of records) expect(JSON.stringify(record)).not.toContain("null");
    expect(Object.keys(records[0])).toEqual(["id", "simulator", "trackName", "sessionType", "startedAt", "source"]);
    expect(Object.keys(records[1])).toEqual(["id", "sessionId", "lapNumber", "isValid", "pitted", "completedAt"]);
  });

  it("fill what is given, with fresh ids and the current time", () => {
    const session = createDrivingSession("acc", "Monza", "qualify", {
      carName: "Ferrari 296",
      carClass: "GT3",
      trackConfig: "GP",
      trackLength: 5793,
    });
    expect(session).toMatchObject({
      simulator: "acc",
      trackName: "Monza",
      sessionType: "qualify",
      source: "vantorel",
      carName: "Ferrari 296",
      carClass: "GT3",
      trackConfig: "GP",
      trackLength: 5793,
    });
    expect(session.id).toMatch(UUID);
    expect(session.startedAt).toMatch(ISO);

    const lap = createLapRecord("s1", 2, 91.5, { sector1: 30, sector2: 31, sector3: 30.5, isValid: false, position: 4 });
    expect(lap).toMatchObject({ lapNumber: 2, lapTime: 91.5, sector3: 30.5, isValid: false, position: 4, pitted: false });
    expect(createLapRecord("s1", 2, 91.5).isValid).toBe(true);

    const driver = createDriver("Anna", "iRacing", "123");
    expect(driver).toMatchObject({ platformId: "123", tag: "unknown", racesTogether: 0, incidentCount: 0 });
    expect(driver.firstSeen).toBe(driver.lastSeen);

    const incident = createIncident("s1", "d1", "major", true, { lapNumber: 7, location: "T1", description: "dive" });
    expect(incident).toMatchObject({ severity: "major", theirFault: true, lapNumber: 7, location: "T1", description: "dive" });
    expect(incident.recordedAt).toMatch(ISO);
    expect(new Set([session.id, lap.id, driver.id, incident.id]).size).toBe(4);
  });
});
