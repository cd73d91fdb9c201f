/*
 * Produces the snapshot image files of a frame. SnapshotOptionsFrom copies the snapshot settings,
 * and PrepareSnapshotFolder makes the folder or falls back to DefaultOutputDir(). WriteSnapshots
 * then encodes the full and small pictures as BMP (through Qt) and/or JPEG (through libjpeg) and
 * hands each to WriteNewFile. WriteNewFile creates a file name that does not yet exist and never
 * overwrites one.
 */
#include "appcore/Snapshot.h"

#include <QBuffer>
#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <jpeglib.h>

#include "appcore/GlobalObject.h"
#include "appcore/Settings.h"

namespace tovi {

namespace {

// Why `folder` cannot be made, as the file system says it ("Not a directory", "Read-only
// file system", ...).
std::string FolderProblem(const std::string &folder) {
  if (folder.empty()) return "No snapshot folder is set.";
  std::error_code ec;
  // Tries the creation again so the resulting error code names the actual cause.
  std::filesystem::create_directories(folder, ec);
  // The path exists but is not a folder, for example a plain file, so it is reported as "Not a
  // directory".
  if (!ec && !std::filesystem::is_directory(folder, ec))
    ec = std::make_error_code(std::errc::not_a_directory);
  return folder + ": " + (ec ? ec.message() : std::string("cannot be made")) + ".";
}

std::string WithSlash(std::string folder) {
  // The slash is added only when absent, so both "a" and "a/" become "a/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// libjpeg reports a fatal error by calling error_exit, which must not return; the
// compressor jumps back to EncodeJpeg's set-up point instead of ending the process.
struct TJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf back;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJpegError *>(info->err)->back, 1);
}

// The libjpeg part, kept free of objects with destructors so the jump back skips
// nothing that needs cleaning up. `out` and `outSize` get a buffer from malloc that the
// caller frees (also after a failure).
bool CompressRgb(const QImage &rgb, int quality, unsigned char **out, unsigned long *outSize) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  // setjmp returns nonzero only when JpegErrorExit jumps back. The compressor is destroyed there,
  // and any buffer from jpeg_mem_dest is left for the caller to free.
  if (setjmp(err.back)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
  // The 3 components in RGB order match the QImage::Format_RGB888 scan lines the caller passes in.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::string EncodeBmp(const QImage &image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Returns an empty string on failure, for example for a null image, which WriteSnapshots reports
  // as "Cannot encode".
  if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) return {};
  return bytes.toStdString();
}

// Writes all of `bytes` to `fd`; false on any short or failed write.
bool WriteAll(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

TSnapshotOptions SnapshotOptionsFrom(const TAppSettings &settings) {
  TSnapshotOptions o;
  o.Folder = settings.SnapOutPutDir();
  o.FullSize = settings.SnapFullSize();
  o.SmallSize = settings.SnapSmallSize();
  o.Bmp = settings.SnapBmp();
  o.Jpg = settings.SnapJpg();
  o.JpgQuality = settings.JpgCmp();
  return o;
}

std::string PrepareSnapshotFolder(TAppSettings &settings, std::string &warning) {
  warning.clear();
  const std::string folder = settings.SnapOutPutDir();
  // When the stored folder can be made, it is used unchanged and no warning is given.
  if (ForceDirectories(folder)) return folder;
  const std::string fallback = DefaultOutputDir();
  warning =
      "Cannot create output directory:" + folder + ".It will create default directory " + fallback + "!";
  warning += "\n" + FolderProblem(folder);
  ForceDirectories(fallback);
  // The fallback is stored, so later snapshots go there without warning again.
  settings.SetSnapOutPutDir(fallback);
  // The files go where the message says: the folder asked for cannot hold them.
  return fallback;
}

QImage PanelSizePicture(const QImage &full, QSize panel) {
  // A null picture or an empty panel gives a null image.
  if (full.isNull() || panel.isEmpty()) return {};
  return full.scaled(panel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::string EncodeJpeg(const QImage &image, int quality) {
  if (image.isNull()) return {};
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // Quality is clamped to 1..100, so 0 becomes 1 and 150 becomes 100.
  const bool ok = CompressRgb(rgb, std::clamp(quality, 1, 100), &buffer, &size);
  std::string bytes;
  if (ok && buffer) bytes.assign(reinterpret_cast<const char *>(buffer), size);
  // The buffer is freed on both paths, since a failed compression can leave it allocated.
  std::free(buffer);
  return bytes;
}

std::string WriteNewFile(const std::string &folder, const std::string &stem, const std::string &ext,
                         const std::string &bytes, std::string &error) {
  const std::string base = WithSlash(folder) + stem;
  for (int n = 1; n < 100000; ++n) {
    // Tries "Snapshot_full.jpg" first, then "Snapshot_full(2).jpg", "Snapshot_full(3).jpg" and so
    // on.
    const std::string path = n == 1 ? base + "." + ext : base + "(" + std::to_string(n) + ")." + ext;
    // O_EXCL: a file that appeared since the last look is not replaced either.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = "Cannot create " + path + ": " + std::strerror(errno);
      return {};
    }
    const bool written = WriteAll(fd, bytes);
    // The file is closed even when the write failed, so the descriptor is never leaked.
    const bool closed = ::close(fd) == 0;
    if (written && closed) return path;
    error = "Cannot write " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return {};
  }
  error = "No free file name for " + base + "." + ext;
  return {};
}

TSnapshotResult WriteSnapshots(const QImage &full, const QImage &small, const TSnapshotOptions &options) {
  TSnapshotResult result;
  // Without a full picture nothing is written and no error is set.
  if (full.isNull()) return result;
  struct TItem {
    bool wanted;
    const QImage *image;
    const char *stem;
    bool jpeg;
  };
  // BMP files are written before JPEG files, and within each format the full size comes before the
  // small one.
  const TItem items[] = {
      {options.FullSize && options.Bmp, &full, "Snapshot_full", false},
      {options.SmallSize && options.Bmp, &small, "Snapshot_small", false},
      {options.FullSize && options.Jpg, &full, "Snapshot_full", true},
      {options.SmallSize && options.Jpg, &small, "Snapshot_small", true},
  };
  for (const TItem &item : items) {
    if (!item.wanted) continue;
    const std::string bytes =
        item.jpeg ? EncodeJpeg(*item.image, options.JpgQuality) : EncodeBmp(*item.image);
    const std::string ext = item.jpeg ? "jpg" : "bmp";
    if (bytes.empty()) {
      // Only the first error is kept, but the remaining items are still attempted. A null small
      // picture fails here as "Cannot encode Snapshot_small.bmp" or ".jpg".
      if (result.Error.empty()) result.Error = std::string("Cannot encode ") + item.stem + "." + ext;
      continue;
    }
    std::string error;
    const std::string path = WriteNewFile(options.Folder, item.stem, ext, bytes, error);
    if (path.empty()) {
      if (result.Error.empty()) result.Error = error;
    } else {
      result.Written.push_back(path);
    }
  }
  return result;
}

} // namespace tovi
