// bundle-runner: after-app-bundle
// An interruption pauses the application; when it ends with the system's suggestion to resume,
// playback resumes only if the interruption is what paused it.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };
const BEGAN = { AVAudioSessionInterruptionTypeKey: 1 };
const ENDED = { AVAudioSessionInterruptionTypeKey: 0, AVAudioSessionInterruptionOptionKey: 1 };
const ENDED_WITHOUT_RESUME = { AVAudioSessionInterruptionTypeKey: 0, AVAudioSessionInterruptionOptionKey: 0 };

// Each case: what happens, in order, and the state it ends in.
const CASES = [
  { name: 'ended with resume', steps: [BEGAN, ENDED], state: 'playing' },
  { name: 'ended without resume', steps: [BEGAN, ENDED_WITHOUT_RESUME], state: 'paused' },
  { name: 'paused by the user before', steps: ['pauseCommand', BEGAN, ENDED], state: 'paused' },
  { name: 'paused by the user during', steps: [BEGAN, 'playCommand', 'pauseCommand', ENDED], state: 'paused' },
  { name: 'a second interruption', steps: [BEGAN, ENDED_WITHOUT_RESUME, 'playCommand', BEGAN, ENDED], state: 'playing' },
];

(async () => {
  const url = 'https://media.test/long.mp3';
  simulator.media.describe(url, { duration: 120 });
  await simulator.settle();
  check(await simulator.openURL(url), 'the link is taken');
  await simulator.advance(1);
  const state = async () => (await Player.getPlaybackState()).state;

  for (const { name, steps, state: expected } of CASES) {
    await simulator.remote.press('playCommand');
    await simulator.advance(1);
    check(await state() === 'playing', `${name}: playing to begin with`);
    for (const step of steps) {
      if (typeof step === 'string') await simulator.remote.press(step);
      else simulator.audioSession.interrupt(step);
      await simulator.advance(1);
      if (step === BEGAN) check(await state() === 'paused', `${name}: the interruption pauses (${await state()})`);
    }
    check(await state() === expected, `${name}: ${expected} afterwards, not ${await state()}`);
  }
  check(simulator.stdout().includes('wavelantern: resuming after the interruption\n'), 'the resumption is logged');

  // Nor does the end of an interruption start a queue that was over before it.
  // Nor does the end of an interruption try again a last track that failed before it.
  const broken = 'https://media.test/broken.mp3';
  simulator.media.describe(broken, { failPlayableKey: true });
  for (let minutes = 0; minutes < 120 && (await state()) === 'playing'; minutes++) await simulator.advance(60);
  await simulator.openURL(broken);
  await simulator.advance(1);
  check(await state() === 'error' && (await Player.getActiveTrack()).url === broken, `the last track failed: ${await state()}`);
  const before = simulator.stdout().length;
  simulator.audioSession.interrupt(BEGAN);
  await simulator.advance(1);
  simulator.audioSession.interrupt(ENDED);
  await simulator.advance(1);
  const after = simulator.stdout().slice(before);
  check(await state() === 'error' && !after.includes('state loading'), `not tried again: ${after}`);
  simulator.finish(0);
})().catch((error) => {
  console.error(error.message);
  simulator.finish(1);
});
