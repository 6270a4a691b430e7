// HTTP sources on real media (bundle_runner --real-media, a fast sink): files sent chunked without
// a length, from a server that ignores ranges, and one that a server only sends to requests with
// the track's headers and user agent. Each plays to its end; the queue ends with no error.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  // The user agent reaches the asset from system 16 on.
  simulator.system.setVersion('16.0');
  const M = nativeModules.CuedeckModule;
  const errors = [];
  const active = [];
  nativeEvents.addListener('playback-error', (body) => errors.push(JSON.stringify(body)));
  nativeEvents.addListener('playback-active-track-changed', ({ track }) => { if (track) active.push(track.title); });
  const ended = new Promise((resolve) => nativeEvents.addListener('playback-queue-ended', resolve));

  const serve = (name, format, options) =>
    simulator.http.serve(`/${name}`, simulator.media.toneFile(name, { format, seconds: 2 }), options);
  const token = { 'X-Token': 'abc 123', 'User-Agent': 'Wavelantern-Test/1.0' };
  const tracks = [
    { title: 'chunked mp3', url: serve('chunked.mp3', 'mp3', { chunked: true }) },
    { title: 'chunked flac', url: serve('chunked.flac', 'flac', { chunked: true }) },
    { title: 'opus with ranges', url: serve('ranges.opus', 'opus', {}) },
    { title: 'ogg without ranges', url: serve('plain.ogg', 'ogg', { ranges: false }) },
    { title: 'opus without ranges', url: serve('plain.opus', 'opus', { ranges: false }) },
    { title: 'with headers', url: serve('token.ogg', 'ogg', { headers: token }),
      headers: { 'X-Token': 'abc 123' }, userAgent: 'Wavelantern-Test/1.0' },
  ];

  await M.setupPlayer({});
  await M.add(tracks, -1);
  await M.play();
  await ended;
  check(errors.length === 0, `no errors: ${errors.join(' | ')}`);
  const titles = tracks.map((t) => t.title);
  check(titles.every((t) => active.includes(t)), `every track played: ${JSON.stringify(active)}`);
  simulator.finish(0);
})();
