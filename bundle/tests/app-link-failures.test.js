// bundle-runner: after-app-bundle
// Links typed by hand and tracks that break while playing: a play link's location is everything
// after "url=", its own query included, and each failure is logged once although the engine reports
// a failure during playback twice; a second track that fails the same way is logged again.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  // The package's samples play to the queue's end (60 s each here), or fail where a tree makes none.
  await simulator.advance(121);
  // Errors go to standard error: the test reads them on their way there.
  const errors = [];
  const writeError = console.error;
  console.error = (line) => { errors.push(String(line)); writeError(line); };

  const tokenized = 'https://media.test/a.mp3?token=abc&part=2';
  simulator.media.describe(tokenized, { duration: 60, failToPlayToEndAt: 1 });
  simulator.media.describe('https://media.test/b.mp3', { duration: 60, failToPlayToEndAt: 1 });
  check(await simulator.openURL(`wavelantern://play?url=${tokenized}`) === true, 'the play link is accepted');
  await simulator.openURL('https://media.test/b.mp3');
  await simulator.advance(0.5);
  const queue = await Player.getQueue();
  check(queue.some((track) => track.url === tokenized), `the whole location is queued: ${JSON.stringify(queue)}`);
  check((await Player.getActiveTrack()).url === tokenized, 'and it plays');

  await simulator.advance(4);
  const failures = errors.filter((line) => line.startsWith('wavelantern: playback error: '));
  check(failures.length === 2 && failures.every((line) => line.includes('PlaybackError error 3.')),
        `each of the two failures once: ${JSON.stringify(errors)}`);
  simulator.finish(0);
})();
