// The desktop's presses in flight, matched to the now-playing reports that answer them.
#include <gtest/gtest.h>

#include "Presses.h"

using namespace platform::mpris;

namespace {

constexpr auto playing = PlaybackStatus::playing;
constexpr auto paused = PlaybackStatus::paused;
constexpr auto stopped = PlaybackStatus::stopped;

PressLedger::Report report(std::size_t push, PlaybackStatus status, std::optional<double> position = std::nullopt,
                          bool jumped = false, bool newTrack = false) {
    return {push, status, position, jumped, newTrack};
}

// A toggle as the publisher presses it: the opposite of what the presses before it left.
PlaybackStatus toggle(PressLedger& ledger, std::size_t push) {
    const auto asked = ledger.status() == playing ? paused : playing;
    ledger.pressed(asked, std::nullopt, push);
    return asked;
}

}  // namespace

// However long the application takes, each toggle starts from the one before it, and the reports
// that answer earlier presses do not make a later press decide from a state already left behind.
TEST(PressLedger, TogglesAlternateUntilEveryPressIsAnsweredHoweverLateTheAnswersCome) {
    PressLedger ledger;
    ledger.reported(report(1, playing));
    EXPECT_EQ(toggle(ledger, 1), paused);
    EXPECT_EQ(toggle(ledger, 1), playing);
    EXPECT_EQ(toggle(ledger, 1), paused);

    // The application answers the first two presses; the third is on its way.
    ledger.reported(report(2, paused));
    EXPECT_EQ(ledger.status(), paused);
    ledger.reported(report(3, playing));
    EXPECT_EQ(ledger.status(), paused);
    EXPECT_EQ(toggle(ledger, 3), playing);
    ledger.reported(report(4, paused));
    EXPECT_EQ(ledger.status(), playing) << "the fourth press is still unanswered";
    ledger.reported(report(5, playing));
    EXPECT_EQ(ledger.status(), playing);

    // Nothing in flight: what the application reports decides, a change from elsewhere included.
    ledger.reported(report(6, paused));
    EXPECT_EQ(ledger.status(), paused);
    EXPECT_EQ(toggle(ledger, 6), playing);
}

TEST(PressLedger, AChangeFromElsewhereOverridesOnlyThePressesMadeBeforeIt) {
    const struct {
        const char* what;
        std::vector<PressLedger::Report> reports;
        PlaybackStatus status;
    } cases[] = {
        // Stopped from elsewhere (the end of the queue): no press asked for it, so none stands.
        {"outside", {report(2, stopped)}, stopped},
        // A change written before the presses is no answer to them, and overrides none of them.
        {"earlier", {report(0, stopped)}, paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PressLedger ledger;
        ledger.reported(report(1, playing));
        toggle(ledger, 1);
        toggle(ledger, 1);
        toggle(ledger, 1);
        for (const auto& report : c.reports) ledger.reported(report);
        EXPECT_EQ(ledger.status(), c.status);
    }
}

// A failed press is withdrawn; a stop answered says so, for the position the next play starts at.
TEST(PressLedger, AWithdrawnPressWaitsForNothingAndAnAnsweredStopIsTold) {
    PressLedger ledger;
    ledger.reported(report(1, playing));
    ledger.withdraw(ledger.pressed(paused, 30.0, 1));
    EXPECT_EQ(ledger.status(), playing);
    EXPECT_EQ(ledger.seekBase(12), 12);

    ledger.pressed(stopped, std::nullopt, 1);
    EXPECT_FALSE(ledger.reported(report(2, playing, 12.5)));
    EXPECT_TRUE(ledger.reported(report(3, stopped)));
    EXPECT_FALSE(ledger.reported(report(4, stopped))) << "once";
}

// Relative seeks start from the target of the seek before them until a written position answers it.
TEST(PressLedger, SeeksInFlightAddUpAndTheWrittenPositionsAnswerThem) {
    PressLedger ledger;
    ledger.reported(report(1, playing, 5.0));
    double base = 5;
    for (int i = 0; i < 5; ++i) {
        base = ledger.seekBase(5) + 1;
        ledger.pressed(std::nullopt, base, 1);
    }
    EXPECT_EQ(base, 10);
    // The seeks superseded report their own targets first.
    ledger.reported(report(2, playing, 6.0, true));
    ledger.reported(report(3, playing, 7.0, true));
    EXPECT_EQ(ledger.seekBase(7.1), 10);
    ledger.reported(report(4, playing, 10.05, true));
    EXPECT_EQ(ledger.seekBase(10.3), 10.3) << "answered";
    // A position read before the write that answered the last seek is where playback was: the seek
    // read then starts from the answered target instead.
    EXPECT_EQ(ledger.seekBase(9.1, 3), 10) << "read before the answer";
    EXPECT_EQ(ledger.seekBase(10.3, 4), 10.3) << "read after it";

    // A jump no seek asked for, after the seeks: they are overridden; before them, they stand.
    ledger.pressed(std::nullopt, 20.0, 4);
    ledger.reported(report(3, playing, 40.0, true));
    EXPECT_EQ(ledger.seekBase(10.4), 20);
    ledger.reported(report(5, playing, 40.0, true));
    EXPECT_EQ(ledger.seekBase(40), 40);
    // Another track ends every seek of the track before.
    ledger.pressed(std::nullopt, 50.0, 5);
    ledger.reported(report(6, playing, std::nullopt, false, true));
    EXPECT_EQ(ledger.seekBase(0), 0);
}
