// Bridge calls on real time: awaited one after another, and 1,000 in flight at once, each against
// the same number of plain promise awaits. Prints one "BENCH {...}" line per figure.
registerComponent('wavelantern', () => {});

const REPETITIONS = 7;
const SEQUENTIAL_CALLS = 20000;
const IN_FLIGHT = 1000;
const PIPELINED_ROUNDS = 50;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const report = (figure) => console.log(`BENCH ${JSON.stringify(figure)}`);

async function timed(run) {
  const start = Date.now();
  await run();
  return Date.now() - start;
}

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});

  const sequential = async () => { for (let i = 0; i < SEQUENTIAL_CALLS; i++) await M.getVolume(); };
  const sequentialBase = async () => { for (let i = 0; i < SEQUENTIAL_CALLS; i++) await Promise.resolve(1); };
  const pipelined = async () => {
    for (let r = 0; r < PIPELINED_ROUNDS; r++) {
      const calls = new Array(IN_FLIGHT);
      for (let i = 0; i < IN_FLIGHT; i++) calls[i] = M.getVolume();
      await Promise.all(calls);
    }
  };
  const pipelinedBase = async () => {
    for (let r = 0; r < PIPELINED_ROUNDS; r++) {
      const calls = new Array(IN_FLIGHT);
      for (let i = 0; i < IN_FLIGHT; i++) calls[i] = Promise.resolve(1);
      await Promise.all(calls);
    }
  };

  await sequential();  // warm-up
  await pipelined();
  const runs = { sequential: [], sequentialBase: [], pipelined: [], pipelinedBase: [] };
  for (let r = 0; r < REPETITIONS; r++) {
    runs.sequential.push(await timed(sequential));
    runs.sequentialBase.push(await timed(sequentialBase));
    runs.pipelined.push(await timed(pipelined));
    runs.pipelinedBase.push(await timed(pipelinedBase));
  }
  const perCallUs = (ms) => (ms * 1000) / SEQUENTIAL_CALLS;
  const callsPerSecond = (ms) => (PIPELINED_ROUNDS * IN_FLIGHT) / (Math.max(ms, 0.5) / 1000);
  report({ name: 'bridge call, sequential awaited getVolume', unit: 'us/call', lower: true,
           value: perCallUs(median(runs.sequential)), baseline: perCallUs(median(runs.sequentialBase)),
           baselineName: 'Promise.resolve await', repetitions: REPETITIONS });
  report({ name: 'bridge calls, 1,000 in flight', unit: 'calls/s', lower: false,
           value: callsPerSecond(median(runs.pipelined)), baseline: callsPerSecond(median(runs.pipelinedBase)),
           baselineName: 'Promise.resolve in flight', repetitions: REPETITIONS });
  simulator.finish(0);
})();
