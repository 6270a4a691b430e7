// Stream metadata as the bundle receives it, and the bundle's own now-playing metadata on the lock
// screen.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  const received = {};
  for (const name of ['metadata-timed-received', 'playback-metadata-received', 'metadata-common-received']) {
    received[name] = [];
    nativeEvents.addListener(name, (body) => received[name].push(body));
  }

  const url = 'https://radio.example/live';
  simulator.media.describe(url, {
    live: true,
    commonMetadata: [{ identifier: 'common/albumName', value: 'Album' }],
    timedMetadata: [{
      time: 1,
      duration: 1,
      items: [{ identifier: 'icy/StreamUrl', value: 'https://radio.example/' },
              { identifier: 'common/title', value: 'Band - Song - Live' }],
    }],
  });
  await M.setupPlayer({});
  await M.add([{ url, title: 'Radio', isLiveStream: true }], -1);
  await M.play();
  await simulator.advance(2);

  const info = received['playback-metadata-received'];
  check(info.length === 1, 'one stream update');
  check(info[0].artist === 'Band' && info[0].title === 'Song - Live', 'a radio title is split at its first " - "');
  check(info[0].url === 'https://radio.example/' && info[0].source === 'icy', 'the stream address and the source');
  check('album' in info[0] && info[0].album === null, 'missing texts arrive as null, keys kept');
  const timed = received['metadata-timed-received'];
  check(timed.length === 1 && timed[0].metadata.length === 1, 'one timed group');
  check(timed[0].metadata[0].raw.length === 2, 'timed groups carry their raw entries');
  const common = received['metadata-common-received'];
  check(common.length === 1 && common[0].metadata.albumName === 'Album', 'common metadata arrives');
  check(!('raw' in common[0].metadata), 'common metadata carries no raw entries');

  await M.updateNowPlayingMetadata({ title: 'Now', elapsedTime: 5 });
  await M.updateNowPlayingMetadata({ artist: 'Someone', duration: 'sixty', artwork: 12 });
  await simulator.settle();
  const shown = simulator.nowPlaying();
  check(shown.MPMediaItemPropertyTitle === 'Now', 'an update that omits the title keeps it');
  check(shown.MPMediaItemPropertyArtist === 'Someone', 'the artist is written');
  check(!('MPMediaItemPropertyArtwork' in shown), 'no usable artwork removes the entry');
  simulator.finish(0);
})();
