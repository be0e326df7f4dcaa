// The host's audio device module: no devices (the sound comes from the
// capture through AudioCaptureOSX); it only reports stereo recording.
#pragma once

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_default.h"

namespace remoting {

// On Linux: fed by the PulseAudio monitor recorder through AudioCaptureOSX.
class AudioCaptureDeviceModuleOSX
    : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
 public:
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = true;
    return 0;
  }
};

}  // namespace remoting
