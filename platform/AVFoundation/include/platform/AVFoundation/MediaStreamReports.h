#pragma once
// How a backend hands what happened to a stream to its listener.
#include <functional>
#include <memory>
#include <vector>

#include "platform/AVFoundation/MediaBackend.h"

namespace platform {

// One report for a stream's listener, made where it happened and delivered later.
using MediaStreamReport = std::function<void(MediaStreamListener&)>;

// Delivers the reports in order while the listener lives and `isOpen()` holds (a stream closed
// meanwhile reports nothing more). A backend calls it from the one thread that reports for the
// stream, which keeps the listener contract of one call at a time, in order.
template <class IsOpen>
void deliverMediaStreamReports(const std::weak_ptr<MediaStreamListener>& listener,
                               const std::vector<MediaStreamReport>& reports, IsOpen&& isOpen) {
    if (reports.empty()) return;
    auto receiver = listener.lock();
    if (!receiver) return;
    for (const auto& report : reports) {
        if (!isOpen()) return;
        report(*receiver);
    }
}

}  // namespace platform
