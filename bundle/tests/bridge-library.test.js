// A real library goes to the queue in one call: 100,000 tracks with 16 fields each.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  const library = Array.from({ length: 100000 }, (_, i) => ({
    url: `https://cdn.test/l${i}.mp3`, title: `Song ${i}`, artist: 'Artist', album: 'Album', genre: 'Genre',
    date: '2024', description: 'A song', artwork: 'https://cdn.test/a.jpg', duration: 180 + (i % 60), id: `id-${i}`,
    rating: i % 5, isLiveStream: false, contentType: 'audio/mpeg', userAgent: 'agent', pitchAlgorithm: 'music',
    headers: { Accept: '*/*' } }));
  await M.add(library, -1);
  const queue = await M.getQueue();
  check(queue.length === 100000 && queue[99999].id === 'id-99999' && queue[99999].headers.Accept === '*/*',
        `100,000 tracks of 16 fields went in one call (${queue.length})`);
  simulator.finish(0);
})();
