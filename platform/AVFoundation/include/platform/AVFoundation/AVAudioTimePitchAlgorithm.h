#pragma once
// How a player item keeps pitch when it plays at a rate other than 1. The algorithms are texts so
// that they can be stored, compared and passed on like the platform's string constants.
#include <string>

namespace platform {

using AVAudioTimePitchAlgorithm = std::string;

inline const AVAudioTimePitchAlgorithm AVAudioTimePitchAlgorithmLowQualityZeroLatency = "LowQualityZeroLatency";
inline const AVAudioTimePitchAlgorithm AVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";
inline const AVAudioTimePitchAlgorithm AVAudioTimePitchAlgorithmSpectral = "Spectral";
inline const AVAudioTimePitchAlgorithm AVAudioTimePitchAlgorithmVarispeed = "Varispeed";

}  // namespace platform
