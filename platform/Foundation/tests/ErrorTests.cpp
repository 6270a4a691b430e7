/*
 * Checks, case by case, that localizedDescription takes the NSLocalizedDescriptionKey text when
 * userInfo holds one, even an empty one. Otherwise it falls back to the generic sentence naming
 * the domain and the code. Each case also checks that the domain, the code and the userInfo come
 * back as given, with userInfo compared by Dictionary equality.
 */
#include "platform/Foundation/Error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(NSError, LocalizedDescriptionIsGenericUnlessUserInfoGivesOne) {
    struct Case {
        std::string domain;
        long code;
        Dictionary userInfo;
        std::string expected;
    };
    const Case cases[] = {
        {"Sonquill.AudioPlayerError.PlaybackError", 3, {},
         "The operation couldn\u2019t be completed. (Sonquill.AudioPlayerError.PlaybackError error 3.)"},
        {NSURLErrorDomain, NSURLErrorNotConnectedToInternet, {{"other", Value("ignored")}},
         "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1009.)"},
        {NSURLErrorDomain, NSURLErrorNotConnectedToInternet,
         {{NSLocalizedDescriptionKey, Value("The Internet connection appears to be offline.")}},
         "The Internet connection appears to be offline."},
        {"D", 0, {{NSLocalizedDescriptionKey, Value("")}}, ""},
        // Only a text counts as a description.
        {"D", 1, {{NSLocalizedDescriptionKey, Value(5)}}, "The operation couldn\u2019t be completed. (D error 1.)"},
    };
    for (const auto& c : cases) {
        auto error = NSError::create(c.domain, c.code, c.userInfo);
        EXPECT_EQ(error->localizedDescription(), c.expected);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->userInfo(), c.userInfo);
    }
}

}  // namespace
}  // namespace platform
