// Peak memory of a queue: the bench driver runs this with benchConfig.tracks set to the number of
// tracks to queue (0 for the control, which builds the same objects and queues none of them; 1 for
// the costs that come once with a first queued track, whatever the queue's length).
registerComponent('wavelantern', () => {});

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  const n = globalThis.benchConfig.size;
  const tracks = new Array(n);
  for (let i = 0; i < n; i++) {
    tracks[i] = { url: `https://cdn.test/track-${i}.mp3`, title: `Track ${i}`, artist: 'Artist', album: 'Album',
                  artwork: 'https://cdn.test/artwork.jpg', duration: 180 + (i % 60), genre: 'Genre', id: `id-${i}` };
  }
  const queued = globalThis.benchConfig.tracks;
  if (queued > 0) await M.add(queued === n ? tracks : tracks.slice(0, queued), -1);
  await simulator.settle();
  simulator.finish(0);
})();
