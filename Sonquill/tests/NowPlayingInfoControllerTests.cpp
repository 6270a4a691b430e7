/*
 * Tests `NowPlayingInfoController`, which merges key/value properties into one dictionary and
 * writes it to a `NowPlayingInfoCenter` from its own queue. `RecordingCenter` stores the last
 * dictionary and counts writes, so the tests can check what was merged and how often it was
 * pushed. The cases cover merging order and removal by empty values, deferred updates, clearing,
 * blocks that run after the controller is gone, the value kinds the properties produce and the
 * default system center.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Sonquill/NowPlayingInfoController.h"
#include "platform/Testing/Testing.h"

using namespace sonquill;
using platform::Dictionary;
using platform::Value;
using platform::testing::settle;

namespace {

// A center that records every write.
class RecordingCenter : public NowPlayingInfoCenter {
public:
    // The lock is needed because the controller writes from its queue while the test reads from
    // its own thread.
    std::optional<Dictionary> nowPlayingInfo() const override {
        std::lock_guard l(m);
        return info;
    }
    void setNowPlayingInfo(std::optional<Dictionary> i) override {
        std::lock_guard l(m);
        info = std::move(i);
        // Counted so the tests can check that one batch call leads to one write.
        ++pushes;
    }
    mutable std::mutex m;
    std::optional<Dictionary> info;
    int pushes = 0;
};

class NowPlayingInfoControllerTest : public ::testing::Test {
protected:
    platform::testing::Environment env;
    std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
    std::shared_ptr<NowPlayingInfoController> controller = NowPlayingInfoController::create(center);
};

TEST_F(NowPlayingInfoControllerTest, BatchMergesInOrderRemovesAbsentValuesAndPushesOnce) {
    // The first call pushes `title Old`.
    controller->setKeyValue(MediaItemProperty::title("Old").share());
    // One batch call makes one write, applied in list order. The empty title removes Old, and
    // album title B replaces A because it comes later.
    controller->setKeyValues({MediaItemProperty::artist("Ann").share(), MediaItemProperty::title(std::nullopt).share(),
                              MediaItemProperty::albumTitle("A").share(), MediaItemProperty::albumTitle("B").share()});
    settle();
    // Two calls produce two writes: one for the single value and one for the whole batch.
    EXPECT_EQ(center->pushes, 2);
    EXPECT_EQ(*center->info, (Dictionary{{platform::MPMediaItemPropertyArtist, "Ann"},
                                         {platform::MPMediaItemPropertyAlbumTitle, "B"}}));
}

TEST_F(NowPlayingInfoControllerTest, WithoutUpdateIsPushedWithTheNextChange) {
    // The value is stored but nothing is written to the center yet.
    controller->setWithoutUpdate({MediaItemProperty::artist("Ann").share()});
    settle();
    EXPECT_EQ(center->pushes, 0);
    // The next ordinary change writes the stored artist along with the new rate, in a single
    // write.
    controller->setKeyValue(NowPlayingInfoProperty::playbackRate(1.0).share());
    settle();
    EXPECT_EQ(center->pushes, 1);
    EXPECT_EQ(*center->info, (Dictionary{{platform::MPMediaItemPropertyArtist, "Ann"},
                                         {platform::MPNowPlayingInfoPropertyPlaybackRate, 1.0}}));
}

TEST_F(NowPlayingInfoControllerTest, RemovingAMissingKeyStillPushes) {
    // Removing a key that was never set still writes, and it writes an empty dictionary rather
    // than no dictionary.
    controller->setKeyValue(MediaItemProperty::artist(std::nullopt).share());
    settle();
    EXPECT_EQ(center->pushes, 1);
    ASSERT_TRUE(center->info.has_value());
    EXPECT_TRUE(center->info->empty());
}

TEST_F(NowPlayingInfoControllerTest, ClearLeavesNoInformationAndStartsOver) {
    controller->setKeyValue(MediaItemProperty::artist("Ann").share());
    // Clearing writes no dictionary at all, as the check below distinguishes.
    controller->clear();
    settle();
    EXPECT_FALSE(center->info.has_value());  // none, not an empty dictionary
    // The next change starts from empty, so Ann does not come back.
    controller->setKeyValue(MediaItemProperty::title("T").share());
    settle();
    EXPECT_EQ(*center->info, (Dictionary{{platform::MPMediaItemPropertyTitle, "T"}}));
}

TEST_F(NowPlayingInfoControllerTest, BlocksOfADestroyedControllerDoNothing) {
    controller->setKeyValue(MediaItemProperty::artist("Ann").share());
    settle();
    // Hold the queue so that the next block is still waiting when the controller goes.
    std::mutex gate;
    // The test thread holds the gate, so the barrier block stalls the queue and the Bob update
    // waits behind it.
    gate.lock();
    controller->infoQueue()->async(platform::DispatchWorkItemFlags::barrier, [&] { std::lock_guard l(gate); });
    controller->setKeyValue(MediaItemProperty::artist("Bob").share());
    // The controller is destroyed while its update is still queued. Once the gate opens, that
    // block runs but writes nothing, and the center keeps Ann.
    controller.reset();
    gate.unlock();
    settle();
    EXPECT_EQ(*center->info, (Dictionary{{platform::MPMediaItemPropertyArtist, "Ann"}}));
}

TEST_F(NowPlayingInfoControllerTest, ValuesHaveTheCentersKinds) {
    // Unwraps the optional value; only properties that carry a value may be passed to it.
    auto value = [](const NowPlayingInfoKeyValue& kv) { return *kv.getValue(); };
    // Duration is stored as a double, a media type and a chapter count as unsigned integers, and
    // progress as a float.
    EXPECT_EQ(value(MediaItemProperty::duration(215.5)).kind(), Value::Kind::Double);
    EXPECT_EQ(*value(MediaItemProperty::duration(215.5)).asNumber(), 215.5);
    EXPECT_EQ(value(NowPlayingInfoProperty::isLiveStream(true)).asBool(), true);
    auto media = value(NowPlayingInfoProperty::mediaType(platform::MPNowPlayingInfoMediaType::audio));
    EXPECT_EQ(media.kind(), Value::Kind::UInt);
    EXPECT_EQ(*media.asInteger(), 1);
    EXPECT_EQ(value(NowPlayingInfoProperty::chapterCount(3)).kind(), Value::Kind::UInt);
    EXPECT_EQ(value(NowPlayingInfoProperty::playbackProgress(0.5f)).kind(), Value::Kind::Float);
    Dictionary any{{"id", 7}};
    // An arbitrary `Value` is passed through unchanged as the external content identifier.
    EXPECT_EQ(value(NowPlayingInfoProperty::externalContentIdentifier(Value(any))), Value(any));
    // An empty elapsed time carries no value, but the property still has its key.
    EXPECT_FALSE(NowPlayingInfoProperty::elapsedPlaybackTime(std::nullopt).getValue().has_value());
    EXPECT_EQ(NowPlayingInfoProperty::elapsedPlaybackTime(1).getKey(), platform::MPNowPlayingInfoPropertyElapsedPlaybackTime);
}

// `create()` without a center writes to the platform's default center, and one change there leads
// to exactly one write.
TEST_F(NowPlayingInfoControllerTest, DefaultControllerWritesTheSystemCenterFromItsQueue) {
    auto system = platform::MPNowPlayingInfoCenter::defaultCenter();
    auto byDefault = NowPlayingInfoController::create();
    byDefault->setKeyValue(MediaItemProperty::title("T").share());
    settle();
    EXPECT_EQ(system->nowPlayingInfo(), (Dictionary{{platform::MPMediaItemPropertyTitle, "T"}}));
    EXPECT_EQ(system->pushCountForTesting(), 1u);
}

}  // namespace
