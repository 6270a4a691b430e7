// Plays benchConfig.files once through, on the real media backend, and finishes at the end of the
// queue; run-bench reads the sink's timings from GStreamer's log. A playback error fails the run.
registerComponent('wavelantern', () => {});

const M = nativeModules.CuedeckModule;
nativeEvents.addListener('playback-queue-ended', () => simulator.finish(0));
nativeEvents.addListener('playback-error', ({ error }) => {
  console.error(`playback.bench: ${error}`);
  simulator.finish(1);
});

(async () => {
  await M.setupPlayer({});
  await M.add(benchConfig.files.map((path, i) => ({ url: `file://${path}`, title: `track ${i + 1}` })), -1);
  await M.play();
})();
