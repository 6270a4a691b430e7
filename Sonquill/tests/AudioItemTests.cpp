/*
 * Tests for DefaultAudioItem and its subclasses, built through their static create factories and
 * read back through the AudioItem interface and its companion interfaces. They check that stored
 * fields come back exactly as given and follow later setter calls, and that loadArtwork calls its
 * handler once, on the calling thread, before it returns. They also check that each subclass
 * exposes only its own companion interface with a default value, that overrides in a client
 * subclass are what the base methods see, and that fields can be written on one thread while
 * another reads them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Sonquill/DefaultAudioItem.h"

using namespace sonquill;
using platform::UIImage;

namespace {

// A 1x1 grey PNG, enough to have a real image to hand around.
std::shared_ptr<UIImage> makeImage() {
    const platform::Data png{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                             0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                             0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
                             0xda, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0xda, 0x45, 0x08, 0x3b, 0x00,
                             0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // EXPECT_NE rather than ASSERT_NE, because gtest's ASSERT macros only work in functions
    // returning void; a failed decode is recorded and the null is still returned.
    auto image = UIImage::imageWithData(png);
    EXPECT_NE(image, nullptr);
    return image;
}

TEST(DefaultAudioItem, AnswersTheStoredFieldsUnvalidated) {
    const auto image = makeImage();
    // Arguments run source URL, artist, title, album title, source type, artwork; the URL string
    // is deliberately malformed to show it is stored without checking.
    std::shared_ptr<AudioItem> item =
        DefaultAudioItem::create("not a url at all", "Artist", std::nullopt, "Album", SourceType::file, image);
    EXPECT_EQ(item->sourceUrl(), "not a url at all");
    EXPECT_EQ(item->artist(), "Artist");
    EXPECT_EQ(item->title(), std::nullopt);
    EXPECT_EQ(item->albumTitle(), "Album");
    EXPECT_EQ(item->sourceType(), SourceType::file);

    // create built a DefaultAudioItem, so the static downcast reaches its setters; the reads after
    // it show the getters report the current field rather than a value fixed at creation.
    auto concrete = std::static_pointer_cast<DefaultAudioItem>(item);
    concrete->setAudioUrl("https://example.com/a.mp3");
    concrete->setTitle("Title");
    EXPECT_EQ(item->sourceUrl(), "https://example.com/a.mp3") << "the requirement follows the field";
    EXPECT_EQ(item->title(), "Title");
}

TEST(DefaultAudioItem, LoadArtworkCallsTheHandlerOnceBeforeReturning) {
    const auto image = makeImage();
    const auto item =
        DefaultAudioItem::create("u", std::nullopt, std::nullopt, std::nullopt, SourceType::stream, nullptr);

    // Runs twice, first with a null artwork and then with a real image, so a null artwork must
    // still produce a handler call that delivers null.
    for (const auto& artwork : {std::shared_ptr<UIImage>{}, image}) {
        item->setArtwork(artwork);
        int calls = 0;
        // Preset to a different non-null image so the null pass can only succeed if the handler
        // really overwrote it.
        std::shared_ptr<UIImage> received = makeImage();
        // Recorded so the handler can check it runs on the same thread that called loadArtwork.
        const auto caller = std::this_thread::get_id();
        item->loadArtwork([&](std::shared_ptr<UIImage> delivered) {
            ++calls;
            received = std::move(delivered);
            EXPECT_EQ(std::this_thread::get_id(), caller);
        });
        // Checked after loadArtwork has returned, so the single call must already have happened.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(received, artwork);
    }
}

TEST(DefaultAudioItem, HandlerMayWriteTheItem) {
    const auto item =
        DefaultAudioItem::create("u", std::nullopt, std::nullopt, std::nullopt, SourceType::stream, makeImage());
    // The handler calls a setter on the item from inside loadArtwork; the check afterwards shows
    // that write took effect.
    item->loadArtwork([&](std::shared_ptr<UIImage>) { item->setArtwork(nullptr); });
    EXPECT_EQ(item->artwork(), nullptr);
}

TEST(DefaultAudioItem, SubclassesDefaultTheirOwnFieldAndAdoptOnlyTheirCompanion) {
    struct Case {
        const char* name;
        std::shared_ptr<AudioItem> item;
        bool timePitching, initialTiming, assetOptions;
    };
    // Passes the same six arguments to every factory, so the rows differ only in which class is
    // built.
    const auto six = [](auto factory) {
        return factory("u", std::nullopt, std::nullopt, std::nullopt, SourceType::stream, nullptr);
    };
    const Case cases[] = {
        {"plain", six([](auto... a) { return DefaultAudioItem::create(a...); }), false, false, false},
        {"time pitching", six([](auto... a) { return DefaultAudioItemTimePitching::create(a...); }), true, false,
         false},
        {"initial time", six([](auto... a) { return DefaultAudioItemInitialTime::create(a...); }), false, true, false},
        {"asset options", six([](auto... a) { return DefaultAudioItemAssetOptionsProviding::create(a...); }), false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // dynamic_pointer_cast yields null when the object does not derive from the interface, so
        // each result is compared against the row's flag.
        const auto pitching = std::dynamic_pointer_cast<TimePitching>(c.item);
        const auto timing = std::dynamic_pointer_cast<InitialTiming>(c.item);
        const auto options = std::dynamic_pointer_cast<AssetOptionsProviding>(c.item);
        ASSERT_EQ(pitching != nullptr, c.timePitching);
        ASSERT_EQ(timing != nullptr, c.initialTiming);
        ASSERT_EQ(options != nullptr, c.assetOptions);
        // None of the stock classes adopt RemoteCommandable; only a client subclass such as
        // ClientItem below does.
        EXPECT_EQ(std::dynamic_pointer_cast<RemoteCommandable>(c.item), nullptr);
        if (pitching) {
            // With six arguments the defaults are time-domain pitching, an initial time of 0.0 and
            // empty asset options.
            EXPECT_EQ(pitching->pitchAlgorithmType(), platform::AVAudioTimePitchAlgorithmTimeDomain);
        }
        if (timing) {
            EXPECT_EQ(timing->initialTime(), 0.0);
        }
        if (options) {
            EXPECT_TRUE(options->assetOptions().empty());
        }
    }
}

// Each subclass's create takes a seventh argument holding the value of its own field.
TEST(DefaultAudioItem, SevenValueInitialisersStoreTheirField) {
    const auto pitching =
        DefaultAudioItemTimePitching::create("u", std::nullopt, std::nullopt, std::nullopt, SourceType::stream, nullptr,
                                             platform::AVAudioTimePitchAlgorithmVarispeed);
    EXPECT_EQ(pitching->pitchAlgorithmType(), platform::AVAudioTimePitchAlgorithmVarispeed);

    const auto timing = DefaultAudioItemInitialTime::create("u", std::nullopt, std::nullopt, std::nullopt,
                                                            SourceType::file, nullptr, 42.5);
    // Converting to AudioItem first and then casting shows the stored 42.5 is reachable through
    // the InitialTiming interface.
    EXPECT_EQ(std::dynamic_pointer_cast<InitialTiming>(std::shared_ptr<AudioItem>(timing))->initialTime(), 42.5);

    const platform::Dictionary headers{{"AVURLAssetHTTPHeaderFieldsKey", platform::Dictionary{{"X-Token", "abc"}}}};
    const auto options = DefaultAudioItemAssetOptionsProviding::create("u", std::nullopt, std::nullopt, std::nullopt,
                                                                       SourceType::stream, nullptr, headers);
    EXPECT_EQ(options->assetOptions(), headers);
    // After the field is replaced with an empty dictionary, assetOptions reflects it, so the
    // companion reads the field on each call.
    options->setOptions({});
    EXPECT_TRUE(options->assetOptions().empty()) << "the companion answers the current field";
}

// A client's own entry: answers differently through overrides and adopts two companions, the way
// the bridge's track does.
class ClientItem : public DefaultAudioItem, public TimePitching, public RemoteCommandable {
public:
    // The constructor is private, so every ClientItem comes from here already owned by a
    // shared_ptr.
    static std::shared_ptr<ClientItem> create(std::shared_ptr<UIImage> image) {
        return std::shared_ptr<ClientItem>(new ClientItem(std::move(image)));
    }
    std::optional<std::string> title() const override { return "Overridden"; }
    std::shared_ptr<UIImage> artwork() const override { return image_; }
    platform::AVAudioTimePitchAlgorithm pitchAlgorithmType() const override {
        return platform::AVAudioTimePitchAlgorithmSpectral;
    }
    std::vector<RemoteCommand> commands() const override { return {RemoteCommand::play()}; }

private:
    // Passes "Stored" as the base title, which the title override hides.
    explicit ClientItem(std::shared_ptr<UIImage> image)
        : DefaultAudioItem("u", std::nullopt, "Stored", std::nullopt, SourceType::stream, nullptr),
          image_(std::move(image)) {}
    std::shared_ptr<UIImage> image_;
};

TEST(DefaultAudioItem, ClientSubclassAnswersThroughItsOverrides) {
    const auto image = makeImage();
    const std::shared_ptr<AudioItem> item = ClientItem::create(image);
    EXPECT_EQ(item->title(), "Overridden");
    std::shared_ptr<UIImage> received;
    // loadArtwork hands over what the virtual artwork returns, so overriding artwork alone changes
    // what the handler receives.
    item->loadArtwork([&](std::shared_ptr<UIImage> delivered) { received = std::move(delivered); });
    EXPECT_EQ(received, image) << "loadArtwork reads the overridden artwork";
    EXPECT_EQ(std::dynamic_pointer_cast<TimePitching>(item)->pitchAlgorithmType(),
              platform::AVAudioTimePitchAlgorithmSpectral);
    ASSERT_NE(std::dynamic_pointer_cast<RemoteCommandable>(item), nullptr);
    // commands returns just the play command, so exactly one entry is expected.
    EXPECT_EQ(std::dynamic_pointer_cast<RemoteCommandable>(item)->commands().size(), 1u);
}

TEST(DefaultAudioItem, FieldsMayBeWrittenWhileThePlayerReadsThem) {
    // Built with the six-argument create, so initialTime starts at 0.0.
    const auto item = DefaultAudioItemInitialTime::create("u", "a", "t", "b", SourceType::stream, nullptr);
    std::thread writer([&] {
        // Every title written is a real string and every time is between 0 and 999, so a reader
        // that sees a torn or missing value fails the checks below.
        for (int i = 0; i < 1000; ++i) {
            item->setTitle("title " + std::to_string(i));
            item->setInitialTime(i);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(item->title().has_value());
        EXPECT_GE(item->initialTime(), 0.0);
    }
    // Joined before the test returns, because the writer captures item by reference.
    writer.join();
}

}  // namespace
