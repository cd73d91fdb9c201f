// The records the media probe fills (TCustomAVProbe::Get...StreamInfo). A default
// record is the "not filled" state: every number -1 (AspectRatio -1.0), texts empty.
#pragma once

#include <cstdint>
#include <string>

#include "media/MetadataRecord.h"

namespace tovi {

// File level: the container's times and rate, and its metadata (the fields of
// TStreamInfo, read from the container; its Timestamp, Year and Track are 0 when the
// file has none).
struct TFileStreamInfo : TStreamInfo {
  std::int64_t StartTime = -1; // microseconds; -1 when the container has none
  std::int64_t Duration = -1;  // microseconds; -1 when the container has none
  std::int32_t BitRate = -1;   // bit/s
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;             // CodecDescription of the decoder side
  std::int64_t StreamStartTime = -1; // stream time-base units; AV_NOPTS_VALUE when none
  std::int64_t StartTime = -1;       // microseconds; -1 when none
  std::int64_t StreamDuration = -1;  // stream time-base units; AV_NOPTS_VALUE when none
  std::int64_t Duration = -1;        // microseconds; -1 when none
  std::int32_t BitRate = -1;         // bit/s
  std::int32_t Channels = -1;
  std::int32_t SampleRate = -1;   // Hz
  std::int32_t SampleFormat = -1; // AVSampleFormat
  std::int32_t TrackNumber = -1;  // 1 for the file's first audio stream, 2 for the second...
  bool IsDefault = false;         // marked as the track to play unless the user picks another
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  std::int64_t StreamStartTime = -1;
  std::int64_t StartTime = -1;
  std::int64_t StreamDuration = -1;
  std::int64_t Duration = -1;
  std::int32_t BitRate = -1;
  std::int32_t Height = -1;       // pixels
  std::int32_t Width = -1;        // pixels
  float AspectRatio = -1.0f;      // display aspect ratio (width / height as shown)
  std::int32_t PixelFormat = -1;  // AVPixelFormat
  std::int32_t FrameRateNum = -1; // the stream's real base frame rate
  std::int32_t FrameRateDen = -1;
  std::int64_t FrameCount = -1; // pictures as the container records them; -1 when it records none
  // Clockwise degrees a player turns the stored picture to show it (the display
  // matrix): 0, 90, 180 or 270. Width and Height stay the stored (coded) size.
  std::int32_t Rotation = -1;

  // The size as the picture is shown, which sizes and crop margins are made for.
  std::int32_t ShownWidth() const { return Rotation == 90 || Rotation == 270 ? Height : Width; }
  std::int32_t ShownHeight() const { return Rotation == 90 || Rotation == 270 ? Width : Height; }
};

} // namespace tovi
