// The engine's options: the option table of the dispatcher and the actions that apply the
// text of one option (or a direct setter's value) to the settings (pending and
// job-wide), the generic option contexts, the job configuration (maps, scales, stream
// ids, bitstream filter chains, the streams "newvideo"... add) and the frame work (the
// "vhook" plug-ins). The engine face (TCustomFFmpeg) forwards ParseOption, CheckOption
// and its direct setters here.
//
// It holds no state of its own, only references to its engine's parts, and lives as long
// as the engine. Threading: the caller's thread while no job runs.
//
// Errors: a refused value raises FFmpegException with the system's fixed message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/EngineSettings.h"
#include "engine/FrameWork.h"
#include "engine/JobConfig.h"
#include "engine/RunControl.h"
#include "media/FFmpegLogger.h"
#include "media/OptionContexts.h"

namespace tovi {

class TEngineOptions {
public:
  // `logSender`: the engine, named as the sender of log lines; `lastError`: the engine's
  // last error text (a stream creator's refusal).
  TEngineOptions(const void *logSender, TPendingSettings &pending, TJobSettings &job,
                 const std::unique_ptr<TOptionContexts> &optionContexts, TJobConfig &config,
                 TFrameWork &frameWork, TRunControl &run, std::string &lastError)
      : logSender_(logSender), pending_(pending), job_(job), optionContexts_(optionContexts), config_(config),
        frameWork_(frameWork), run_(run), lastError_(lastError) {}
  TEngineOptions(const TEngineOptions &) = delete;
  TEngineOptions &operator=(const TEngineOptions &) = delete;

  // The dispatcher (ParseOption) and the checker (CheckOption): see TCustomFFmpeg.
  void Parse(const std::string &name, const std::string &value);
  void Check(const std::string &name, const std::string &value);

  // The direct setters' work; each has the effect of the option named beside it.
  void SetFormat(const std::string &name);           // "f"
  void SetFrameRate(const std::string &text);        // "r"
  void SetFrameSize(const std::string &text);        // "s"
  void SetFrameAspectRatio(const std::string &text); // "aspect"
  enum class TCropSide { Top, Bottom, Left, Right };
  void SetCrop(TCropSide side, int pixels);                     // "croptop" ... "cropright"; <= 0 ignored
  void SetAudioRate(int hz);                                    // "ar"; <= 0 ignored
  void SetAudioChannels(int count);                             // "ac"; <= 0 ignored
  void SetCodecName(AVMediaType type, const std::string &name); // "vcodec", "acodec", "scodec"
  void SetCodecTag(AVMediaType type, const std::string &text);  // "vtag", "atag", "stag"
  void SetRecordingTime(std::int64_t us);                       // "t"; NO_TIMESTAMP ignored
  void SetTarget(const std::string &type, const std::string &norm, const std::string &defaultNorm);
  void LoadPreset(const std::string &kind, const std::string &name);
  void AddBitstreamFilter(const std::string &kind, const std::string &text);

private:
  struct TOptionDef {
    std::string_view Name;
    void (*Action)(TEngineOptions &options, const std::string &name, const std::string &value);
  };
  static const TOptionDef *FindOption(std::string_view name);

  // Option actions with more than one line (EngineOptionParsers.cpp).
  static std::int64_t ParseDuration(const std::string &name, const std::string &value);
  static std::int64_t ParseDate(const std::string &name, const std::string &value);
  // "-t": a duration that is not negative.
  static std::int64_t ParseRecordingTime(const std::string &name, const std::string &value);
  void OptionBitRate(const std::string &name, const std::string &value, AVMediaType type);
  static std::string BitRateOptionName(const std::string &name);
  void OptionMap(const std::string &value);
  void OptionMapMetaData(const std::string &value);
  void OptionItsScale(const std::string &value);
  void OptionMetadata(const std::string &value);
  void OptionStreamId(const std::string &name, const std::string &value);
  void OptionPixelFormat(const std::string &value);
  void OptionSampleFormat(const std::string &value);
  void OptionMatrix(const std::string &value, std::optional<TQuantMatrix> &matrix);
  void OptionVStats();
  void OptionTarget(const std::string &value);
  void OptionNewStream(AVMediaType type);
  void OptionDoNothing(const std::string &name);

  // The generic option setter over the engine's contexts; false before Reset.
  bool SetGenericOption(const std::string &name, const std::string &value);
  std::int64_t GenericBitRate(AVMediaType type) const;
  TTargetNorm DecideNorm(const std::string &norm, const std::string &defaultNorm) const;
  void ApplyPresetText(const std::string &presetName, const std::string &text, bool video = false);

  void Log(TLogLevel level, const std::string &text) const;

  const void *logSender_;
  TPendingSettings &pending_;
  TJobSettings &job_;
  const std::unique_ptr<TOptionContexts> &optionContexts_; // null before Reset
  TJobConfig &config_;
  TFrameWork &frameWork_;
  TRunControl &run_;
  std::string &lastError_;
};

} // namespace tovi
