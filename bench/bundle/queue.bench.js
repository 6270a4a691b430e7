// Queue operations through the bridge on real time at 1,000, 10,000 and 100,000 tracks. Bulk
// operations are compared with a JSON round trip of the same track objects (a control for the
// machine's speed); single calls are compared with the same call at 1,000 tracks, which shows
// whether they grow with the queue. Prints one "BENCH {...}" line per figure.
registerComponent('wavelantern', () => {});

const SIZES = [1000, 10000, 100000];
const REPETITIONS = 9;
const CALLS = 200;          // single calls per repetition
const SLOW_MS = 4000;       // one repetition slower than this ends that figure's repetitions

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const report = (figure) => console.log(`BENCH ${JSON.stringify(figure)}`);

function makeTracks(n) {
  const tracks = new Array(n);
  for (let i = 0; i < n; i++) {
    tracks[i] = { url: `https://cdn.test/track-${i}.mp3`, title: `Track ${i}`, artist: 'Artist', album: 'Album',
                  artwork: 'https://cdn.test/artwork.jpg', duration: 180 + (i % 60), genre: 'Genre', id: `id-${i}` };
  }
  return tracks;
}

async function timed(run) {
  const start = Date.now();
  await run();
  return Date.now() - start;
}

// Repetitions until REPETITIONS or one is slower than SLOW_MS; prepare() runs untimed before each.
async function repeat(run, prepare) {
  const times = [];
  for (let r = 0; r < REPETITIONS; r++) {
    if (prepare) await prepare();
    const t = await timed(run);
    times.push(t);
    if (t > SLOW_MS) break;
  }
  return { ms: median(times), repetitions: times.length };
}

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  const atOneThousand = {};
  const singleCalls = (n) => [
    ['move', () => M.move(1, n - 2)],
    ['skip to the last', () => M.skip(n - 1, -1)],
    ['updateMetadataForTrack', () => M.updateMetadataForTrack(n - 1, { title: 'Renamed', artist: 'Someone' })],
    ['getTrack', () => M.getTrack(n - 1)],
    ['getActiveTrack', () => M.getActiveTrack()],
  ];

  for (const n of SIZES) {
    const tracks = makeTracks(n);
    const half = [];
    for (let i = 0; i < n; i += 2) half.push(i);
    const control = await repeat(async () => { JSON.parse(JSON.stringify(tracks)); });
    const fill = async () => { await M.reset(); await M.add(tracks, -1); };
    const bulk = [
      ['add', await repeat(() => M.add(tracks, -1), () => M.reset())],
      ['getQueue', await (async () => { await fill(); return repeat(() => M.getQueue()); })()],
      ['remove of half by index list', await repeat(() => M.remove(half), fill)],
    ];
    for (const [what, result] of bulk) {
      report({ name: `${what}, ${n} tracks`, unit: 'ms', lower: true, value: result.ms, baseline: control.ms,
               baselineName: 'JSON round trip of the tracks', repetitions: result.repetitions });
    }

    await fill();
    for (const [what, call] of singleCalls(n)) {
      const result = await repeat(async () => { for (let i = 0; i < CALLS; i++) await call(); });
      const us = (result.ms * 1000) / CALLS;
      if (n === SIZES[0]) atOneThousand[what] = us;
      report({ name: `${what}, ${n} tracks`, unit: 'us/call', lower: true, value: us, baseline: atOneThousand[what],
               baselineName: `the same at ${SIZES[0]} tracks`, repetitions: result.repetitions });
    }
  }
  await M.reset();
  simulator.finish(0);
})();
