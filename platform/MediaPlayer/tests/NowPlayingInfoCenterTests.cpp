// The default now-playing center follows the system media player's reports, including those made
// before anything asked for the center.
#include <gtest/gtest.h>

#include <vector>

#include "platform/AVFoundation/SystemPlayback.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

using namespace platform;

// Relies on defaultCenter tracking SystemPlayback reports, writes through setPlaybackState, and
// observers.
TEST(NowPlayingInfoCenter, FollowsTheSystemPlayersReportsAndAWriteStandsUntilTheNextOne) {
    using State = MPNowPlayingPlaybackState;
    // The report comes before defaultCenter is called, so the center must pick up earlier reports.
    SystemPlayback::report(SystemPlaybackState::paused);
    auto center = MPNowPlayingInfoCenter::defaultCenter();
    EXPECT_EQ(center->playbackState(), State::paused) << "a report from before the center existed";

    std::vector<MPNowPlayingInfoChange> heard;
    auto token = center->addChangeObserver([&](const MPNowPlayingInfoChange& change) { heard.push_back(change); });
    SystemPlayback::report(SystemPlaybackState::playing);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].playbackState, State::playing);
    // A report changes only the state, not the info.
    EXPECT_FALSE(heard[0].infoChanged);

    center->setPlaybackState(State::interrupted);
    EXPECT_EQ(center->playbackState(), State::interrupted);
    // A later report overrides the written interrupted state.
    SystemPlayback::report(SystemPlaybackState::stopped);
    EXPECT_EQ(center->playbackState(), State::stopped);
    // Three changes: the playing report, the interrupted write and the stopped report.
    EXPECT_EQ(heard.size(), 3u);
    // The observer captures heard by reference, so it is removed before heard goes out of scope.
    center->removeChangeObserver(token);
}
