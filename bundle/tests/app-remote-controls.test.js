// bundle-runner: after-app-bundle
// The application's own bundle does what the lock screen's and the desktop's buttons ask, logging
// each, and shows the playing file's own tags there instead of its file name.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  const M = nativeModules.CuedeckModule;
  const url = 'https://media.test/blue.mp3';
  simulator.media.describe(url, {
    duration: 200,
    commonMetadata: [{ identifier: 'common/title', value: 'Blue Hour' },
      { identifier: 'common/artist', value: 'Lanterns' },
      { identifier: 'common/albumName', value: 'Nightlines' }],
  });
  await simulator.settle();
  check(await simulator.openURL(url), 'the link is taken');
  await simulator.advance(1);

  const index = await M.getActiveTrackIndex();
  check((await M.getActiveTrack()).url === url, 'the link plays');
  const shown = simulator.nowPlaying();
  check(shown.MPMediaItemPropertyTitle === 'Blue Hour' && shown.MPMediaItemPropertyArtist === 'Lanterns' &&
    shown.MPMediaItemPropertyAlbumTitle === 'Nightlines', `the tags are shown: ${JSON.stringify(shown)}`);
  check((await M.getTrack(index)).title === 'Blue Hour', 'and the queue entry carries them');

  const state = async () => (await M.getPlaybackState()).state;
  const logged = (line) => simulator.stdout().includes(`wavelantern: remote ${line}\n`);
  const press = async (command, event) => {
    const statuses = await simulator.remote.press(command, event);
    check(statuses.length > 0, `${command} is enabled`);
    await simulator.settle();
  };

  await press('pauseCommand');
  check(await state() === 'paused' && logged('pause'), 'pause pauses');
  await press('playCommand');
  check(await state() === 'playing' && logged('play'), 'play plays');
  await press('changePlaybackPositionCommand', { positionTime: 42 });
  check(await M.getPosition() === 42 && logged('seek to 0:42'), 'a position seeks there');

  // Jumps, once the application is asked to offer them too.
  await M.updateOptions({
    capabilities: [M.CAPABILITY_PLAY, M.CAPABILITY_PAUSE, M.CAPABILITY_STOP, M.CAPABILITY_SKIP_TO_NEXT,
      M.CAPABILITY_SKIP_TO_PREVIOUS, M.CAPABILITY_SEEK_TO, M.CAPABILITY_JUMP_FORWARD, M.CAPABILITY_JUMP_BACKWARD],
    forwardJumpInterval: 30,
    backwardJumpInterval: 10,
  });
  await press('skipForwardCommand');
  check(await M.getPosition() === 72 && logged('jump forward 30 s'), 'a jump forward moves on by its interval');
  await press('skipBackwardCommand');
  check(await M.getPosition() === 62 && logged('jump backward 10 s'), 'a jump backward moves back by its interval');

  // An interruption pauses.
  simulator.audioSession.interrupt({ AVAudioSessionInterruptionTypeKey: 1 });
  await simulator.settle();
  check(await state() === 'paused' && logged('duck: pause'), `an interruption pauses: ${await state()}`);
  await press('playCommand');

  // A track after it, whatever the package's samples did (the sanitizer tree has none).
  simulator.media.describe('https://media.test/two.mp3', { duration: 100 });
  await M.add([{ url: 'https://media.test/two.mp3', title: 'Two' }], index + 1);
  await press('nextTrackCommand');
  check(await M.getActiveTrackIndex() === index + 1 && logged('next'), 'next skips on');
  await press('previousTrackCommand');
  check(await M.getActiveTrackIndex() === index && logged('previous'), 'previous skips back');

  await press('stopCommand');
  check(await state() === 'stopped' && logged('stop'), 'stop stops');
  simulator.finish(0);
})().catch((error) => {
  console.error(error.message);
  simulator.finish(1);
});
