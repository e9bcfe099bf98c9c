// SPDX-License-Identifier: MIT
// libqtgafilter.so: a Qt image I/O plug-in (Qt 5 and Qt 6, one source) that
// reads and writes TGA files through libtgahost, so that QImage, QImageReader,
// QImageWriter and every program built on them get every kind of TGA the
// module reads, with its alpha rules, and saving.
//
// The plug-in decides nothing about the pixels itself: the library describes
// the file (kind, alpha ruling, palette, extension area) and delivers rows top
// first; this file picks the QImage format that keeps what the file means and
// moves the bytes between the library and the QIODevice.
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QMap>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QBuffer>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QImage>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageIOPlugin>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tgahost.h"

namespace {

constexpr int kHeaderBytes = 18;
const char kSoftware[] = "tgafilter Qt plug-in";

// QIODevice::setErrorString is protected; the image handler's only way to tell
// a QImageReader/QImageWriter user why is the device's error string. A pointer
// to the base's member, named through a derived class, is well-formed.
struct DeviceErrorAccess : QIODevice {
  using QIODevice::setErrorString;
};

void setDeviceError(QIODevice* device, const QString& message) {
  if (device != nullptr) (device->*(&DeviceErrorAccess::setErrorString))(message);
}

// The library's message is "FILE: why"; the file is a descriptor or a copy of
// ours, whose name means nothing to the user, so only the reason is kept.
QString reasonOf(const TgaHostError& error) {
  if (error.reason[0] != '\0') return QString::fromUtf8(error.reason);
  QByteArray message(error.message);
  if (error.fileBytes > 0 && error.fileBytes + 2 <= message.size()) message.remove(0, error.fileBytes + 2);
  if (message.isEmpty()) return QStringLiteral("the library gave no reason");
  return QString::fromUtf8(message);
}

// The desktop loader's signature rules: byte 1 is the color-map type, byte 2
// the image type; a file without a color map has zeros in the map's fields
// (bytes 3 to 7), which keeps Windows icons and cursors and other formats out.
bool looksLikeTga(const QByteArray& head) {
  if (head.size() < kHeaderBytes) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
  if (h[1] == 1) return h[2] == 1 || h[2] == 9 || h[2] == 2 || h[2] == 10;
  if (h[1] != 0) return false;
  if (h[2] != 2 && h[2] != 3 && h[2] != 10 && h[2] != 11) return false;
  for (int i = 3; i <= 7; ++i)
    if (h[i] != 0) return false;
  return true;
}

bool littleEndian() { return QSysInfo::ByteOrder == QSysInfo::LittleEndian; }

// What the reader says of the file, asked once.
struct FileFacts {
  TgaHostImageInfo info{};
  TgaHostMetadata metadata{};
  uint8_t imageId[255] = {};
  int32_t imageIdLength = 0;
};

// The QImage format that keeps what the file means. Where the alpha ruling
// waits on the pixels (every alpha 0 or not), the header's answer is the
// ruling for some alpha not 0, ARGB32: the read itself then says RGB32 for
// a file whose every alpha is 0.
QImage::Format formatOf(const TgaHostImageInfo& info) {
  if (info.kind == TGAHOST_KIND_COLOR_MAPPED && info.bitsPerPixel == 8) return QImage::Format_Indexed8;
  if (info.alphaKind == TGAHOST_ALPHA_PREMULTIPLIED) return QImage::Format_ARGB32_Premultiplied;
  if (info.alphaKind == TGAHOST_ALPHA_STRAIGHT) return QImage::Format_ARGB32;
  if (info.kind == TGAHOST_KIND_GRAY || info.kind == TGAHOST_KIND_GRAY_ALPHA) return QImage::Format_Grayscale8;
  return QImage::Format_RGB32;
}

QString latin1Field(const char* text) { return QString::fromUtf8(text); }

// The image ID when it is text: printable characters, NULs and spaces at the end dropped.
QString titleOf(const FileFacts& d) {
  int length = std::clamp(d.imageIdLength, 0, 255);
  while (length > 0 && (d.imageId[length - 1] == 0 || d.imageId[length - 1] == ' ')) --length;
  if (length == 0) return QString();
  for (int i = 0; i < length; ++i)
    if (d.imageId[i] < 0x20 || d.imageId[i] == 0x7F) return QString();
  return QString::fromLatin1(reinterpret_cast<const char*>(d.imageId), length);
}

// The extension area's fields as QImage text keys, in a fixed order.
QVector<QPair<QString, QString>> textOf(const FileFacts& d) {
  QVector<QPair<QString, QString>> text;
  const QString title = titleOf(d);
  if (!title.isEmpty()) text.append({QStringLiteral("Title"), title});
  const TgaHostMetadata& m = d.metadata;
  if (m.present == 0) return text;
  if (m.author[0] != '\0') text.append({QStringLiteral("Author"), latin1Field(m.author)});
  if (m.comments[0] != '\0') text.append({QStringLiteral("Comment"), latin1Field(m.comments)});
  if (m.software[0] != '\0') {
    QString software = latin1Field(m.software);
    if (m.softwareVersion != 0) {
      software += QStringLiteral(" %1.%2").arg(m.softwareVersion / 100).arg(m.softwareVersion % 100, 2, 10, QLatin1Char('0'));
      if (m.softwareLetter != ' ' && m.softwareLetter != '\0') software += QLatin1Char(m.softwareLetter);
    }
    text.append({QStringLiteral("Software"), software});
  }
  if (m.year != 0 && m.month != 0 && m.day != 0) {
    const QDateTime when(QDate(m.year, m.month, m.day), QTime(m.hour, m.minute, m.second));
    if (when.isValid()) text.append({QStringLiteral("CreationDate"), when.toString(Qt::ISODate)});
  }
  if (m.jobName[0] != '\0') text.append({QStringLiteral("JobName"), latin1Field(m.jobName)});
  if (m.jobHours != 0 || m.jobMinutes != 0 || m.jobSeconds != 0) {
    text.append({QStringLiteral("JobTime"),
                 QStringLiteral("%1:%2:%3").arg(m.jobHours).arg(m.jobMinutes, 2, 10, QLatin1Char('0'))
                     .arg(m.jobSeconds, 2, 10, QLatin1Char('0'))});
  }
  if (m.gammaDenominator != 0 && m.gammaNumerator != 0) {
    text.append({QStringLiteral("Gamma"),
                 QString::number(static_cast<double>(m.gammaNumerator) / m.gammaDenominator, 'g', 6)});
  }
  if (m.pixelAspectDenominator != 0 && m.pixelAspectNumerator != 0) {
    text.append({QStringLiteral("PixelAspectRatio"),
                 QStringLiteral("%1/%2").arg(m.pixelAspectNumerator).arg(m.pixelAspectDenominator)});
  }
  return text;
}

// "Key: value" pairs apart by blank lines, as QImageReader::text() parses the
// Description option; a value keeps no blank line of its own.
QString descriptionOf(const QVector<QPair<QString, QString>>& text) {
  QStringList pairs;
  for (const auto& pair : text) {
    QString value = pair.second;
    value.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    pairs.append(pair.first + QStringLiteral(": ") + value);
  }
  return pairs.join(QStringLiteral("\n\n"));
}

void copyField(char* field, std::size_t size, const QString& value) {
  const QByteArray bytes = value.toUtf8().left(static_cast<int>(size) - 1);
  std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  field[bytes.size()] = '\0';
}

// The text keys a writer was given, as extension-area fields. Unknown keys are
// not an error: an image read from PNG carries keys TGA has no place for.
void metadataOf(const QMap<QString, QString>& text, TgaHostMetadata& m) {
  m = TgaHostMetadata{};
  m.softwareLetter = ' ';
  m.attributesType = -1;
  m.developerTags = -1;
  for (auto it = text.begin(); it != text.end(); ++it) {
    const QString key = it.key().toLower();
    const QString& value = it.value();
    if (key == QLatin1String("author") || key == QLatin1String("artist")) {
      copyField(m.author, sizeof m.author, value);
    } else if (key == QLatin1String("comment") || key == QLatin1String("description")) {
      copyField(m.comments, sizeof m.comments, value);
    } else if (key == QLatin1String("creationdate") || key == QLatin1String("datetime") ||
               key == QLatin1String("creation time")) {
      QDateTime when = QDateTime::fromString(value, Qt::ISODate);
      if (!when.isValid()) when = QDateTime::fromString(value, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
      if (when.isValid()) {
        m.year = when.date().year();
        m.month = when.date().month();
        m.day = when.date().day();
        m.hour = when.time().hour();
        m.minute = when.time().minute();
        m.second = when.time().second();
      }
    } else if (key == QLatin1String("jobname")) {
      copyField(m.jobName, sizeof m.jobName, value);
    } else if (key == QLatin1String("jobtime")) {
      const QStringList parts = value.split(QLatin1Char(':'));
      if (parts.size() == 3) {
        m.jobHours = parts[0].toInt();
        m.jobMinutes = parts[1].toInt();
        m.jobSeconds = parts[2].toInt();
      }
    } else if (key == QLatin1String("gamma")) {
      bool ok = false;
      const double gamma = value.toDouble(&ok);
      if (ok && gamma > 0 && gamma < 1000) {
        m.gammaNumerator = static_cast<int32_t>(std::lround(gamma * 1000));
        m.gammaDenominator = 1000;
      }
    } else if (key == QLatin1String("pixelaspectratio")) {
      const QStringList parts = value.split(QLatin1Char('/'));
      if (parts.size() == 2 && parts[0].toInt() > 0 && parts[1].toInt() > 0) {
        m.pixelAspectNumerator = parts[0].toInt();
        m.pixelAspectDenominator = parts[1].toInt();
      }
    }
  }
  copyField(m.software, sizeof m.software, QString::fromLatin1(kSoftware));
}

// The device as the library's reader: a QFile by its own descriptor (the
// same open file, not its name again), a QBuffer straight from its bytes,
// any other device through callbacks (seekable ones read where needed, a
// sequential one read once, into memory or past the library's limit into an
// anonymous scratch file).
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { tgahostReaderClose(reader_); }

  bool open(QIODevice* device, TgaHostError& error) {
    if (reader_ != nullptr) return true;
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    options.name = "the image";
    device_ = device;
    base_ = device->isSequential() ? 0 : device->pos();
    int status = TGAHOST_OK;
#ifdef __linux__
    auto* file = qobject_cast<QFile*>(device);
    if (file != nullptr && file->handle() >= 0 && !file->isSequential() && base_ == 0) {
      const std::string path = "/proc/self/fd/" + std::to_string(file->handle());
      status = tgahostReaderOpenPath(nullptr, path.c_str(), &options, &reader_, &error);
      return status == TGAHOST_OK;
    }
#endif
    if (auto* buffer = qobject_cast<QBuffer*>(device)) {
      bytes_ = buffer->data();  // shared, not copied; the reader reads it in place
      const qint64 from = std::min<qint64>(base_, bytes_.size());
      status = tgahostReaderOpenMemory(nullptr, bytes_.constData() + from, static_cast<size_t>(bytes_.size() - from),
                                       &options, &reader_, &error);
      return status == TGAHOST_OK;
    }
    TgaHostReadCallbacks callbacks;
    TGAHOST_INIT(callbacks);
    callbacks.user = this;
    callbacks.read = &Input::readBytes;
    if (!device->isSequential()) {
      callbacks.seek = &Input::seekTo;
      callbacks.length = &Input::length;
    }
    status = tgahostReaderOpenCallbacks(nullptr, &callbacks, &options, &reader_, &error);
    return status == TGAHOST_OK;
  }
  TgaHostReader* reader() const { return reader_; }

 private:
  static int64_t readBytes(void* user, void* buffer, size_t count) {
    auto* self = static_cast<Input*>(user);
    QIODevice* device = self->device_;
    const qint64 asked = static_cast<qint64>(std::min<size_t>(count, size_t(1) << 30));
    for (;;) {
      const qint64 got = device->read(static_cast<char*>(buffer), asked);
      if (got != 0) return got;
      // A sequential device may have more to come: wait for it, as Qt's own readers do.
      if (!device->isSequential() || device->atEnd() || !device->waitForReadyRead(30000)) return 0;
    }
  }
  static int32_t seekTo(void* user, int64_t offset) {
    auto* self = static_cast<Input*>(user);
    return self->device_->seek(self->base_ + offset) ? 0 : -1;
  }
  static int64_t length(void* user) {
    auto* self = static_cast<Input*>(user);
    const qint64 size = self->device_->size();
    return size >= self->base_ ? size - self->base_ : -1;
  }

  TgaHostReader* reader_ = nullptr;
  QIODevice* device_ = nullptr;
  qint64 base_ = 0;
  QByteArray bytes_;
};

class TgaHandler final : public QImageIOHandler {
 public:
  static bool canRead(QIODevice* device) {
    if (device == nullptr || !device->isReadable()) return false;
    return looksLikeTga(device->peek(kHeaderBytes));
  }

  bool canRead() const override {
    if (!canRead(device())) return false;
    setFormat("tga");
    return true;
  }

  bool read(QImage* image) override;
  bool write(const QImage& image) override;

  bool supportsOption(ImageOption option) const override {
    switch (option) {
      case Size:
      case ImageFormat:
      case ClipRect:
      case ScaledSize:
      case ScaledClipRect:
      case Description:
      case CompressionRatio:
      case SubType:
      case SupportedSubTypes:
        return true;
      default:
        return false;
    }
  }

  QVariant option(ImageOption option) const override {
    switch (option) {
      case Size:
        return describe() ? QVariant(QSize(info_.width, info_.height)) : QVariant();
      case ImageFormat:
        return describe() ? QVariant(static_cast<int>(formatOf(info_))) : QVariant();
      case Description:
        return describe() ? QVariant(descriptionOf(textOf(facts_))) : QVariant();
      case SubType:
        if (subType_ != 0) return QByteArray::number(subType_);
        return describe() ? QVariant(QByteArray::number(info_.bitsPerPixel)) : QVariant();
      case SupportedSubTypes:
        return QVariant::fromValue(QList<QByteArray>{"8", "16", "24", "32"});
      case ClipRect:
        return clip_;
      case ScaledSize:
        return scaled_;
      case ScaledClipRect:
        return scaledClip_;
      case CompressionRatio:
        return compression_;
      default:
        return QVariant();
    }
  }

  void setOption(ImageOption option, const QVariant& value) override {
    switch (option) {
      case ClipRect: clip_ = value.toRect(); break;
      case ScaledSize: scaled_ = value.toSize(); break;
      case ScaledClipRect: scaledClip_ = value.toRect(); break;
      case CompressionRatio: compression_ = value.toInt(); break;
      case SubType: subTypeText_ = value.toByteArray(); subType_ = subTypeText_.toInt(); break;
      case Description: writerDescription_ = value.toString(); break;
      default: break;
    }
  }

 private:
  bool fail(const QString& why) const {
    setDeviceError(device(), why);
    return false;
  }
  bool describe() const;
  bool readPixels(QImage& image, const QRect& rows) const;

  mutable Input input_;
  mutable bool described_ = false;
  mutable QString describeFailure_;
  mutable FileFacts facts_;
  const TgaHostImageInfo& info_ = facts_.info;
  QRect clip_;
  QSize scaled_;
  QRect scaledClip_;
  int compression_ = -1;
  int subType_ = 0;
  QByteArray subTypeText_;
  QString writerDescription_;
};

bool TgaHandler::describe() const {
  if (described_) return describeFailure_.isEmpty();
  described_ = true;
  if (device() == nullptr) {
    describeFailure_ = QStringLiteral("no device to read from");
    return false;
  }
  TgaHostError error;
  TGAHOST_INIT(error);
  TgaHostImageInfo& info = facts_.info;
  TGAHOST_INIT(info);
  TGAHOST_INIT(facts_.metadata);
  if (!input_.open(device(), error) || tgahostReaderDescribe(input_.reader(), &info, &error) != TGAHOST_OK) {
    describeFailure_ = reasonOf(error);
    return false;
  }
  if (info.format != TGAHOST_FORMAT_TGA) {
    describeFailure_ = info.format == TGAHOST_FORMAT_PNG ? QStringLiteral("the data is a PNG file, not TGA")
                                                          : QStringLiteral("the data is a netpbm file, not TGA");
    return false;
  }
  if (info.width <= 0 || info.height <= 0) {
    describeFailure_ = QStringLiteral("the image has no pixels (%1 x %2)").arg(info.width).arg(info.height);
    return false;
  }
  if (tgahostReaderImageId(input_.reader(), facts_.imageId, sizeof facts_.imageId,
                           &facts_.imageIdLength, &error) != TGAHOST_OK ||
      tgahostReaderMetadata(input_.reader(), &facts_.metadata, &error) != TGAHOST_OK) {
    describeFailure_ = reasonOf(error);
    return false;
  }
  return true;
}

// Makes `image` in `format`, within Qt's allocation limit where Qt has one.
bool allocate(const QSize& size, QImage::Format format, QImage& image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return QImageIOHandler::allocateImage(size, format, &image);
#else
  image = QImage(size, format);
  return !image.isNull();
#endif
}

// The rows `rows.top()` to `rows.bottom()`, every column, into `image`, in formatOf(info).
bool TgaHandler::readPixels(QImage& image, const QRect& rows) const {
  TgaHostError error;
  TGAHOST_INIT(error);
  if (info_.alphaPending != 0) {
    // One pass over the pixels tells whether every alpha is 0 (then opaque).
    int32_t kind = 0;
    if (tgahostReaderDecideAlpha(input_.reader(), &kind, &error) != TGAHOST_OK ||
        tgahostReaderDescribe(input_.reader(), &facts_.info, &error) != TGAHOST_OK) {
      return fail(reasonOf(error));
    }
  }
  const QImage::Format target = formatOf(info_);
  const bool trueColor32 = info_.kind == TGAHOST_KIND_TRUE_COLOR && info_.bitsPerPixel == 32 && littleEndian();
  TgaHostReadOptions options;
  TGAHOST_INIT(options);
  options.firstRow = rows.top();
  options.rowCount = rows.height();
  options.alpha = target == QImage::Format_ARGB32_Premultiplied ? TGAHOST_ALPHA_KEEP : TGAHOST_ALPHA_AUTO;
  // Each format's shortest way: the stored bytes where they already are the
  // QImage's (B, G, R, A in memory), else a layout Qt converts in place.
  QImage::Format work = target;
  switch (target) {
    case QImage::Format_Indexed8: options.layout = TGAHOST_LAYOUT_STORED; break;
    case QImage::Format_Grayscale8: options.layout = TGAHOST_LAYOUT_GRAY8; break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      options.layout = trueColor32 ? TGAHOST_LAYOUT_STORED : TGAHOST_LAYOUT_RGBA8;
      if (!trueColor32) work = target == QImage::Format_ARGB32 ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied;
      break;
    default:  // RGB32
      if (trueColor32) {
        options.layout = TGAHOST_LAYOUT_STORED;
      } else {
        options.layout = TGAHOST_LAYOUT_RGBA8;
        work = QImage::Format_RGBX8888;
      }
      break;
  }
  const QSize size(info_.width, rows.height());
  if (!allocate(size, work, image)) {
    return fail(QStringLiteral("no memory for %1 x %2 pixels (or more than Qt's allocation limit)")
                    .arg(size.width()).arg(size.height()));
  }
  if (tgahostReaderReadImage(input_.reader(), &options, image.bits(), static_cast<size_t>(image.sizeInBytes()),
                             static_cast<size_t>(image.bytesPerLine()), &error) != TGAHOST_OK) {
    return fail(reasonOf(error));
  }

  if (work == QImage::Format_Indexed8) {
    uint8_t palette[256][4];
    int32_t count = 0;
    if (tgahostReaderPalette(input_.reader(), palette, sizeof palette, &count, &error) != TGAHOST_OK) {
      return fail(reasonOf(error));
    }
    QVector<QRgb> table;
    for (int i = 0; i < std::clamp(count, 0, 256); ++i) {
      const uint8_t* c = palette[i];
      table.append(info_.hasAlpha != 0 ? qRgba(c[0], c[1], c[2], c[3]) : qRgb(c[0], c[1], c[2]));
    }
    // An index past the map's entries gives transparent black, as an RGBA read
    // does; the table must cover every index a pixel holds.
    int highest = 0;
    for (int y = 0; y < image.height(); ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < image.width(); ++x) highest = std::max<int>(highest, row[x]);
    }
    while (table.size() <= highest) table.append(qRgba(0, 0, 0, 0));
    image.setColorTable(table);
  } else if (work != target) {
    image = std::move(image).convertToFormat(target);
    if (image.isNull()) return fail(QStringLiteral("not enough memory to convert the pixels"));
  } else if (target == QImage::Format_RGB32) {
    // The stored fourth byte of an opaque file: Qt wants 0xFF there.
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
    }
  }
  if (target == QImage::Format_ARGB32_Premultiplied) {
    // Colors above their alpha are not premultiplied ones; Qt's painting
    // would overflow on them.
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = row[x];
        const int a = qAlpha(p);
        row[x] = qRgba(std::min(qRed(p), a), std::min(qGreen(p), a), std::min(qBlue(p), a), a);
      }
    }
  }
  return true;
}

bool TgaHandler::read(QImage* out) {
  if (out == nullptr) return false;
  if (!describe()) return fail(describeFailure_);
  const QRect full(0, 0, info_.width, info_.height);
  QRect area = full;
  if (clip_.isValid()) {
    area = clip_.intersected(full);
    if (area.isEmpty()) {
      return fail(QStringLiteral("the clip rectangle %1,%2 %3 x %4 lies outside the %5 x %6 image")
                      .arg(clip_.x()).arg(clip_.y()).arg(clip_.width()).arg(clip_.height())
                      .arg(info_.width).arg(info_.height));
    }
  }
  QImage image;
  if (!readPixels(image, area)) return false;
  if (area.width() != info_.width) image = image.copy(area.x(), 0, area.width(), area.height());
  if (scaled_.isValid() && !scaled_.isEmpty() && scaled_ != image.size()) {
    image = image.scaled(scaled_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (scaledClip_.isValid()) image = image.copy(scaledClip_);
  if (image.isNull()) return fail(QStringLiteral("not enough memory for the image"));
  for (const auto& pair : textOf(facts_)) image.setText(pair.first, pair.second);
  *out = std::move(image);
  return true;
}

// The image in what the module writes: its layout, pixels and palette.
struct Outgoing {
  QImage pixels;
  TgaHostImage image{};
  std::vector<std::array<uint8_t, 4>> palette;
};

bool prepare(const QImage& source, int depth, Outgoing& out, QString& why) {
  const QImage::Format format = source.format();
  const bool indexed = format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
  bool gray = format == QImage::Format_Grayscale8;
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
  gray = gray || format == QImage::Format_Grayscale16;
#endif
  // A color table with alpha goes to 32 bits unless 8 is asked for: the
  // library's color maps keep no alpha.
  if (depth == 0) depth = (indexed && !source.hasAlphaChannel()) || gray ? 8 : source.hasAlphaChannel() ? 32 : 24;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    why = QStringLiteral("the subtype %1 is not a TGA depth (8, 16, 24 or 32)").arg(depth);
    return false;
  }
  out.image.width = source.width();
  out.image.height = source.height();
  if (depth == 8) {
    if (gray) {
      out.pixels = source.convertToFormat(QImage::Format_Grayscale8);
      for (int i = 0; i < 256; ++i) out.palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 255});
    } else {
      out.pixels = source.convertToFormat(QImage::Format_Indexed8);
      const QVector<QRgb> table = out.pixels.colorTable();
      if (table.isEmpty() || table.size() > 256) {
        why = QStringLiteral("the image has %1 colors in its table, not 1 to 256").arg(table.size());
        return false;
      }
      for (QRgb c : table) out.palette.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), uint8_t(qAlpha(c))});
    }
    out.image.layout = TGAHOST_LAYOUT_INDEX8;
    out.image.paletteCount = static_cast<int32_t>(out.palette.size());
    out.image.palette = reinterpret_cast<const uint8_t(*)[4]>(out.palette.data());
  } else if (depth == 24 || !source.hasAlphaChannel()) {
    out.pixels = source.convertToFormat(QImage::Format_RGB888);
    out.image.layout = TGAHOST_LAYOUT_RGB8;
  } else {
    out.pixels = source.convertToFormat(QImage::Format_RGBA8888);
    out.image.layout = TGAHOST_LAYOUT_RGBA8;
  }
  if (out.pixels.isNull()) {
    why = QStringLiteral("not enough memory to convert the image");
    return false;
  }
  out.image.pixels = out.pixels.constBits();
  out.image.stride = static_cast<size_t>(out.pixels.bytesPerLine());
  return true;
}

// The writer's text: the image's own keys, then what QImageWriter::setText gave.
QMap<QString, QString> writerText(const QImage& image, const QString& description) {
  QMap<QString, QString> text;
  for (const QString& key : image.textKeys()) text.insert(key, image.text(key));
  for (const QString& pair : description.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
    const int colon = pair.indexOf(QStringLiteral(": "));
    if (colon > 0) text.insert(pair.left(colon), pair.mid(colon + 2));
  }
  return text;
}

bool TgaHandler::write(const QImage& source) {
  QIODevice* out = device();
  if (out == nullptr || !out->isWritable()) return fail(QStringLiteral("the device is not open for writing"));
  if (source.isNull()) return fail(QStringLiteral("the image is empty"));
  if (!subTypeText_.isEmpty() && subType_ == 0) {
    return fail(QStringLiteral("the subtype \"%1\" is not a TGA depth (8, 16, 24 or 32)")
                    .arg(QString::fromLatin1(subTypeText_)));
  }
  Outgoing outgoing;
  QString why;
  if (!prepare(source, subType_, outgoing, why)) return fail(why);
  TgaHostMetadata metadata;
  metadataOf(writerText(source, writerDescription_), metadata);
  TgaHostSaveOptions options;
  TGAHOST_INIT(options);
  options.format = TGAHOST_FORMAT_TGA;
  options.depth = subType_ != 0 ? subType_ : 0;
  if (options.depth == 0 && outgoing.image.layout == TGAHOST_LAYOUT_INDEX8) options.depth = 8;
  options.rle = compression_ == 0 ? 2 : 1;  // RLE unless asked for none
  options.metadata = &metadata;

  // INTERIM, until libtgahost writes to callbacks: the file is saved in a
  // private temporary folder and its bytes copied to the device.
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tgafilter-qt-XXXXXX"));
  if (!folder.isValid()) return fail(QStringLiteral("no temporary folder to write the image in"));
  const QString path = folder.filePath(QStringLiteral("image.tga"));
  TgaHostError error;
  TGAHOST_INIT(error);
  if (tgahostSave(nullptr, QFile::encodeName(path).constData(), &outgoing.image, &options, &error) != TGAHOST_OK) {
    return fail(reasonOf(error));
  }
  QFile written(path);
  if (!written.open(QIODevice::ReadOnly)) return fail(QStringLiteral("the written image cannot be read back"));
  char buffer[65536];
  for (;;) {
    const qint64 count = written.read(buffer, sizeof buffer);
    if (count < 0) return fail(QStringLiteral("the written image cannot be read back"));
    if (count == 0) break;
    if (out->write(buffer, count) != count) return fail(QStringLiteral("writing the image failed: %1").arg(out->errorString()));
  }
  return true;
}

}  // namespace

class TgaImagePlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "tga.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "tga" || format == "targa" || format == "icb" || format == "vda" || format == "vst")
      return Capabilities(CanRead | CanWrite);
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    Capabilities capabilities;
    if (device->isReadable() && TgaHandler::canRead(device)) capabilities |= CanRead;
    if (device->isWritable()) capabilities |= CanWrite;
    return capabilities;
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new TgaHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("tga") : format);
    return handler;
  }
};

#include "TgaImagePlugin.moc"
