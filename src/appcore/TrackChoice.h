// A row's choice of audio tracks and subtitles, and what it makes of one task's records.
//
// Audio: the source's default track, every track, or one named by number or language.
// Subtitles: kept as a stream of the output where its container and device can show
// them (Matroska takes the source's stream as it is, MP4 text subtitles as mov_text),
// burned into the picture, or left out. They come from a file the row names, else the
// source's own first subtitle stream, else a .srt/.ass beside the source with its base
// name. A profile whose device cannot show a subtitle stream burns text subtitles in
// when the row asked to keep them, and the row is told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovi {

class TCustomAVProbe;
struct TInputOptions;
struct TOutputOptions;
struct TlvFilesRecord;

inline constexpr const char *SUBTITLES_KEEP = "keep";
inline constexpr const char *SUBTITLES_BURN = "burn";
inline constexpr const char *SUBTITLES_NONE = "none";
inline constexpr const char *ALL_AUDIO_TRACKS = "all";

// The subtitle file beside `source` with the same base name (.srt, then .ass, .ssa);
// "" when there is none.
std::string SubtitleFileBeside(const std::string &source);

// The audio streams `track` takes from the file open in `probe`: "" the default track,
// "all" every audio stream in file order, else the one AudioStreamIndexOf names. Empty,
// with the reason in `why`, when the track is not there; empty without a reason when
// the file has no audio.
std::vector<int> ChosenAudioStreams(const TCustomAVProbe &probe, const std::string &track, std::string &why);

// What the subtitle choice made of a task.
struct TSubtitlePlan {
  std::string Error;      // the row cannot be converted as asked ("" when it can)
  std::string Note;       // what was done instead of the row's choice, told in the row
  std::string ExtraInput; // a subtitle file the task reads as its second input
};

// Fills the subtitle part of `in` and `out` (after the parameter builder has filled
// them; `out.FileName` and `out.FileFormat` name the container) for the row `rec` and
// the source open in `probe`. `profileFormat` is the profile's Format key.
TSubtitlePlan PlanSubtitles(const TlvFilesRecord &rec, const TCustomAVProbe &probe,
                            const std::string &profileFormat, TInputOptions &in, TOutputOptions &out);

// The video filter that draws the subtitles of `file` (its `index`-th subtitle stream)
// on the picture. Pictures reach the filters `offsetUs` after the start of the file's
// own clock (a trim, the container's start time); the filter is told so.
std::string BurnFilterText(const std::string &file, int index, std::int64_t offsetUs);

// What the choice dialog offers for a source: its audio tracks ("1: eng, aac, 48000 Hz,
// 2 channels, default"), its subtitle streams ("1: eng, subrip") and the subtitle file
// beside it ("" when none).
struct TSourceTracks {
  std::vector<std::string> Audio;
  std::vector<std::string> Subtitles;
  std::string FileBeside;
};
TSourceTracks DescribeTracks(TCustomAVProbe &probe);

// The row's choice in a few words ("audio 2, subtitles burned in"); "" for the defaults.
std::string TrackChoiceText(const TlvFilesRecord &rec);

} // namespace tovi
