// Every metadata report reaches a bundle that keeps up: a source with two metadata formats makes
// one report per format, and an idle bundle hears both, in order.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  const timed = [];
  const info = [];
  nativeEvents.addListener('metadata-timed-received', (body) => timed.push(body.metadata[0].raw[0].value));
  nativeEvents.addListener('playback-metadata-received', (body) => info.push(body.title));

  const url = 'https://cdn.test/tagged.mp3';
  simulator.media.describe(url, {
    duration: 30,
    metadataFormats: {
      'org.id3': [{ identifier: 'common/title', value: 'First' }],
      'org.xiph.vorbis-comment': [{ identifier: 'common/title', value: 'Second' }],
    },
  });
  await M.setupPlayer({});
  await M.add([{ url, title: 'Tagged' }], -1);
  await M.play();
  await simulator.advance(1);

  check(JSON.stringify(timed) === '["First","Second"]', `metadata-timed-received: ${JSON.stringify(timed)}`);
  check(JSON.stringify(info) === '["First","Second"]', `playback-metadata-received: ${JSON.stringify(info)}`);
  simulator.finish(0);
})();
