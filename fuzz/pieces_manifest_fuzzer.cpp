// The plan and the done records of a pieces folder: files that a crash, a full disk or a
// copy back from another machine may leave cut short or changed. The input is read as
// either text as it is (nothing may fail; whatever reads must write out and read back the
// same); its bytes also steer a valid plan and record, which must read back exactly, and
// whose texts cut at an input-chosen place must never read as anything.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "converter/SegmentManifest.h"

using namespace tovi;

namespace {

// Consumes the next 8 bytes of the input (zeros once it runs out).
class TBytes {
public:
  TBytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Next() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = v << 8 | (pos_ < size_ ? data_[pos_++] : 0);
    return v;
  }

private:
  const std::uint8_t *data_;
  std::size_t size_, pos_ = 0;
};

template <typename T>
void ExpectRoundTrip(const std::optional<T> &read, std::string (*write)(const T &),
                     std::optional<T> (*parse)(const std::string &), const char *what) {
  if (!read) return;
  const std::optional<T> again = parse(write(*read));
  if (!again || !(*again == *read)) fuzz::Fail(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ExpectRoundTrip(ParsePlanText(text), &PlanText, &ParsePlanText,
                  "a plan that reads does not write back the same");
  ExpectRoundTrip(ParsePieceRecordText(text), &PieceRecordText, &ParsePieceRecordText,
                  "a done record that reads does not write back the same");

  TBytes bytes(data, size);
  TSegmentPlanFile plan;
  plan.Source.Size = static_cast<std::int64_t>(bytes.Next() >> 1);
  plan.Source.ModifiedNs = static_cast<std::int64_t>(bytes.Next() >> 1);
  plan.Source.HeadHash = bytes.Next();
  plan.Source.TailHash = bytes.Next();
  plan.Options = bytes.Next();
  plan.SegmentSeconds = static_cast<int>(bytes.Next() % 3600);
  plan.HasSound = bytes.Next() & 1;
  const int count = static_cast<int>(bytes.Next() % 40);
  std::int64_t at = 0;
  for (int i = 1; i <= count; ++i) {
    TPlannedSegment s;
    s.Index = i;
    s.StartUs = at;
    at += 1 + static_cast<std::int64_t>(bytes.Next() % 100'000'000);
    s.EndUs = at;
    plan.Segments.push_back(s);
  }
  const std::string planText = PlanText(plan);
  const auto planBack = ParsePlanText(planText);
  if (!planBack || !(*planBack == plan)) fuzz::Fail("a plan does not read back as written");

  TPieceRecord record;
  record.Source = plan.Source;
  record.Options = plan.Options;
  record.Index = static_cast<int>(bytes.Next() % 10'000);
  record.StartUs = static_cast<std::int64_t>(bytes.Next() >> 2);
  record.EndUs = record.StartUs + static_cast<std::int64_t>(bytes.Next() >> 3);
  record.Size = static_cast<std::int64_t>(bytes.Next() >> 1);
  record.Checksum = bytes.Next();
  const std::string recordText = PieceRecordText(record);
  const auto recordBack = ParsePieceRecordText(recordText);
  if (!recordBack || !(*recordBack == record)) fuzz::Fail("a done record does not read back as written");

  // Cut short anywhere before its end, a text reads as nothing.
  const std::uint64_t cut = bytes.Next();
  if (!planText.empty() && ParsePlanText(planText.substr(0, cut % planText.size())))
    fuzz::Fail("a plan cut short reads as a plan");
  if (!recordText.empty() && ParsePieceRecordText(recordText.substr(0, cut % recordText.size())))
    fuzz::Fail("a done record cut short reads as a record");
  return 0;
}
