// A clock the test moves: later() plans, advance() runs what is due.
export function fakeTimers() {
  let now = 0;
  let planned: { at: number; run: () => void }[] = [];
  return {
    later(run: () => void, ms: number) {
      const entry = { at: now + ms, run };
      planned.push(entry);
      return () => {
        planned = planned.filter((p) => p !== entry);
      };
    },
    async advance(ms: number) {
      now += ms;
      for (const due of planned.filter((p) => p.at <= now)) {
        planned = planned.filter((p) => p !== due);
        due.run();
      }
      // Lets the answers of what ran settle.
      for (let i = 0; i < 10; i++) await Promise.resolve();
    },
    get now() {
      return now;
    },
    get pending() {
      return planned.length;
    },
  };
}
