// SPDX-License-Identifier: MIT
// The Qt image plug-in under Qt's own QImageReader and QImageWriter, built
// against each Qt. The files and their expected pixels come from qt_cases.py
// (hand-built pictures that Pillow and ImageMagick decode alike); what the
// writer produces is read back by Pillow and ImageMagick here.
//
// Environment: TGA_QT_CASES (qt_cases.py's folder), TGA_QT_PLUGIN_ROOT (a
// folder whose imageformats/ holds our plug-in alone), TGA_QT_WORK (scratch).
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPluginLoader>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QImageIOPlugin>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtTest/QtTest>

#include <cstring>
#include <memory>

#include "tgahost.h"

namespace {

// Whether the library's save options name the writer (else it names itself).
template <typename Options>
constexpr bool kLibraryNamesWriter = requires(Options options) { options.software = ""; };

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A device that can only be read once, front to back: a pipe, a socket.
class OnceThrough final : public QIODevice {
 public:
  explicit OnceThrough(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 size) override {
    const qint64 count = std::min<qint64>(size, std::min<qint64>(bytes_.size() - at_, 1000));  // short reads
    std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(count));
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 at_ = 0;
};

// A buffer that, whenever it is written to, records what the temporary
// folder holds at that moment: a plug-in that saved through a file there
// and copied it over would be seen.
class WatchedBuffer final : public QBuffer {
 public:
  explicit WatchedBuffer(QString folder) : folder_(std::move(folder)) {}
  QStringList seen;

 protected:
  qint64 writeData(const char* data, qint64 size) override {
    seen += QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return QBuffer::writeData(data, size);
  }

 private:
  QString folder_;
};

// A device that takes `room` bytes and then refuses, as a full disk does,
// with its own reason (or none).
class FillingDevice final : public QIODevice {
 public:
  FillingDevice(qint64 room, QString reason) : room_(room), reason_(std::move(reason)) { open(QIODevice::WriteOnly); }
  bool isSequential() const override { return true; }
  QByteArray taken;

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    const qint64 count = std::min<qint64>(size, room_ - taken.size());
    if (count <= 0) {
      if (reason_.isEmpty()) return 0;
      setErrorString(reason_);
      return -1;
    }
    taken.append(data, static_cast<int>(count));
    return count;
  }

 private:
  qint64 room_;
  QString reason_;
};

// RGBA bytes, top row first, of an image as straight ARGB32 (or the
// premultiplied values themselves when asked).
QByteArray rgbaOf(const QImage& source, bool premultiplied = false) {
  const QImage image = source.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
  QByteArray out;
  out.reserve(image.width() * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      out.append(char(qRed(row[x])));
      out.append(char(qGreen(row[x])));
      out.append(char(qBlue(row[x])));
      out.append(char(qAlpha(row[x])));
    }
  }
  return out;
}

QString firstDifference(const QByteArray& got, const QByteArray& want, int width) {
  if (got.size() != want.size()) return QStringLiteral("%1 bytes against %2").arg(got.size()).arg(want.size());
  for (int i = 0; i < got.size(); i += 4) {
    if (got.mid(i, 4) != want.mid(i, 4)) {
      const int pixel = i / 4;
      auto show = [&](const QByteArray& b) {
        return QStringLiteral("(%1, %2, %3, %4)").arg(uchar(b[i])).arg(uchar(b[i + 1])).arg(uchar(b[i + 2])).arg(uchar(b[i + 3]));
      };
      return QStringLiteral("pixel (%1, %2): %3 against %4").arg(pixel % width).arg(pixel / width).arg(show(got), show(want));
    }
  }
  return QString();
}

QByteArray cropRgba(const QByteArray& rgba, int width, const QRect& r) {
  QByteArray out;
  for (int y = r.top(); y <= r.bottom(); ++y) out += rgba.mid((y * width + r.left()) * 4, r.width() * 4);
  return out;
}

struct Case {
  QString kind, name, format, text, words;
  int width = 0, height = 0;
};

QList<Case> cases() {
  QList<Case> list;
  const QByteArray tsv = fileBytes(env("TGA_QT_CASES") + QStringLiteral("/cases.tsv"));
  for (const QByteArray& line : tsv.split('\n')) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() < 2) continue;
    Case c;
    c.kind = QString::fromUtf8(f[0]);
    c.name = QString::fromUtf8(f[1]);
    if (c.kind == QLatin1String("read") && f.size() >= 6) {
      c.width = f[2].toInt();
      c.height = f[3].toInt();
      c.format = QString::fromUtf8(f[4]);
      c.text = QString::fromUtf8(f[5]).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    } else if (c.kind == QLatin1String("bad") && f.size() >= 3) {
      c.words = QString::fromUtf8(f[2]);
    }
    list.append(c);
  }
  return list;
}

QImage::Format formatNamed(const QString& name) {
  if (name == QLatin1String("Indexed8")) return QImage::Format_Indexed8;
  if (name == QLatin1String("Grayscale8")) return QImage::Format_Grayscale8;
  if (name == QLatin1String("RGB32")) return QImage::Format_RGB32;
  if (name == QLatin1String("ARGB32")) return QImage::Format_ARGB32;
  if (name == QLatin1String("ARGB32_Premultiplied")) return QImage::Format_ARGB32_Premultiplied;
  return QImage::Format_Invalid;
}

// What Pillow and ImageMagick make of a file: RGBA bytes, top row first.
QByteArray pillowRgba(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())"),
           path});
  p.waitForFinished(60000);
  return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("pillow failed: ") + p.readAllStandardError();
}

QByteArray magickRgba(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("convert"), {QStringLiteral("tga:") + path, QStringLiteral("-auto-orient"), QStringLiteral("-depth"), QStringLiteral("8"),
                                      QStringLiteral("rgba:-")});
  p.waitForFinished(60000);
  return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("ImageMagick failed: ") + p.readAllStandardError();
}

}  // namespace

class QtPluginTest : public QObject {
  Q_OBJECT

 private:
  QString cases_;
  QString work_;
  QImageIOPlugin* plugin_ = nullptr;
  std::unique_ptr<QPluginLoader> loader_;

  QString casePath(const QString& name, const char* suffix = ".tga") const {
    return cases_ + QLatin1Char('/') + name + QLatin1String(suffix);
  }

 private Q_SLOTS:
  void initTestCase() {
    cases_ = env("TGA_QT_CASES");
    work_ = env("TGA_QT_WORK");
    const QString root = env("TGA_QT_PLUGIN_ROOT");
    QVERIFY2(!cases_.isEmpty() && !root.isEmpty() && !work_.isEmpty(), "TGA_QT_CASES, TGA_QT_PLUGIN_ROOT, TGA_QT_WORK");
    QDir(work_).removeRecursively();
    QVERIFY(QDir().mkpath(work_));
    // Only ours: not Qt's own TGA reader, nor the KDE one, from Qt's folder.
    QCoreApplication::setLibraryPaths({root});
    const QStringList found = QDir(root + QStringLiteral("/imageformats")).entryList(QDir::Files);
    QCOMPARE(found.size(), 1);
    loader_ = std::make_unique<QPluginLoader>(root + QStringLiteral("/imageformats/") + found.first());
    plugin_ = qobject_cast<QImageIOPlugin*>(loader_->instance());
    QVERIFY2(plugin_ != nullptr, qPrintable(loader_->errorString()));
    QVERIFY(QImageReader::supportedImageFormats().contains("tga"));
    QVERIFY(QImageWriter::supportedImageFormats().contains("tga"));
    for (const char* suffix : {"targa", "icb", "vda", "vst"}) QVERIFY(QImageReader::supportedImageFormats().contains(suffix));
    QVERIFY(QImageReader::supportedMimeTypes().contains("image/x-tga"));
  }

  void readsEveryKind_data() {
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    for (const Case& c : cases()) {
      if (c.kind != QLatin1String("read")) continue;
      for (int route : {0, 1, 2}) {
        static const char* const routes[] = {"file", "buffer", "sequential"};
        QTest::newRow(qPrintable(c.name + QLatin1Char('/') + QLatin1String(routes[route])))
            << route << c.name << c.width << c.height << c.format << c.text;
      }
    }
  }

  // Every kind, compression and origin through a file, a QBuffer and a
  // device read once: the size and format from the header, then the pixels.
  void readsEveryKind() {
    QFETCH(int, route);
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, format);
    QFETCH(QString, text);
    const QString path = casePath(name);
    QBuffer buffer;
    buffer.setData(fileBytes(path));
    OnceThrough once(fileBytes(path));
    std::unique_ptr<QImageReader> reader;
    if (route == 0) {
      reader = std::make_unique<QImageReader>(path);
    } else {
      buffer.open(QIODevice::ReadOnly);
      reader = std::make_unique<QImageReader>(route == 1 ? static_cast<QIODevice*>(&buffer) : &once);
    }
    QVERIFY(reader->canRead());
    QCOMPARE(reader->format(), QByteArray("tga"));
    QCOMPARE(reader->size(), QSize(width, height));
    // From the header alone: a file whose alpha waits on the pixels is ARGB32
    // until the read finds every alpha 0.
    const bool everyAlphaZero = name == QLatin1String("alpha-every-zero") || name == QLatin1String("alpha-bits0-all-zero");
    QCOMPARE(reader->imageFormat(), everyAlphaZero ? QImage::Format_ARGB32 : formatNamed(format));
    QImage image;
    QVERIFY2(reader->read(&image), qPrintable(reader->device()->errorString()));
    QCOMPARE(image.format(), formatNamed(format));
    QCOMPARE(image.size(), QSize(width, height));
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const QString difference = firstDifference(rgbaOf(image, premultiplied), fileBytes(casePath(name, ".rgba")), width);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (text != QLatin1String("-")) {
      for (const QString& pair : text.split(QLatin1Char('|'))) {
        const int eq = pair.indexOf(QLatin1Char('='));
        QCOMPARE(image.text(pair.left(eq)), pair.mid(eq + 1));
      }
      if (route == 0) {
        QImageReader again(path);
        QVERIFY(again.textKeys().contains(QStringLiteral("Author")));
        QCOMPARE(again.text(QStringLiteral("Software")), image.text(QStringLiteral("Software")));
      }
    }
  }

  void clipsAndScales_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<QSize>("scaled");
    QTest::newRow("clip, bottom-up RLE") << "rle-24-bottom-left" << QRect(2, 1, 7, 4) << QSize();
    QTest::newRow("clip, top-down right-to-left RLE") << "rle-24-top-right" << QRect(3, 2, 9, 3) << QSize();
    QTest::newRow("clip, top-down raw") << "24-top-left" << QRect(0, 4, 13, 3) << QSize();
    QTest::newRow("clip, right-to-left 32-bit") << "32-top-right" << QRect(0, 3, 13, 2) << QSize();
    QTest::newRow("clip, color map past 0") << "map-first-rle-bottom-right" << QRect(5, 0, 1, 7) << QSize();
    QTest::newRow("scaled, 16-bit") << "16" << QRect() << QSize(26, 3);
    QTest::newRow("clip then scaled, gray") << "rle-gray-8" << QRect(1, 1, 10, 5) << QSize(5, 10);
  }

  // A clip gives the rectangle's pixels; a scaled size what Qt's own smooth
  // scaling of those pixels gives.
  void clipsAndScales() {
    QFETCH(QString, name);
    QFETCH(QRect, clip);
    QFETCH(QSize, scaled);
    QImageReader full(casePath(name));
    const QImage whole = full.read();
    QVERIFY(!whole.isNull());
    QImageReader reader(casePath(name));
    QVERIFY(reader.supportsOption(QImageIOHandler::ClipRect));
    QVERIFY(reader.supportsOption(QImageIOHandler::ScaledSize));
    if (clip.isValid()) reader.setClipRect(clip);
    if (scaled.isValid()) reader.setScaledSize(scaled);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.device()->errorString()));
    QImage expected = clip.isValid() ? whole.copy(clip) : whole;
    if (scaled.isValid()) {
      expected = expected.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      QCOMPARE(image.size(), scaled);
      QCOMPARE(rgbaOf(image), rgbaOf(expected));
    } else {
      QCOMPARE(image.size(), clip.size());
      const QByteArray want = cropRgba(fileBytes(casePath(name, ".rgba")), whole.width(), clip);
      const QString difference = firstDifference(rgbaOf(image), want, clip.width());
      QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
  }

  // A clip reads its rows only: rows past the clip may be missing.
  void clipReadsOnlyItsRows() {
    const QByteArray whole = fileBytes(casePath(QStringLiteral("24-top-left")));
    const QByteArray cut = whole.left(18 + 13 * 3 * 3);  // the first three rows of a top-down file
    QBuffer failing;
    failing.setData(cut);
    failing.open(QIODevice::ReadOnly);
    QImageReader all(&failing, "tga");
    QVERIFY(all.read().isNull());
    QBuffer top;
    top.setData(cut);
    top.open(QIODevice::ReadOnly);
    QImageReader clipped(&top, "tga");
    clipped.setClipRect(QRect(3, 0, 9, 3));
    const QImage image = clipped.read();
    QVERIFY2(!image.isNull(), qPrintable(top.errorString()));
    QCOMPARE(rgbaOf(image), cropRgba(fileBytes(casePath(QStringLiteral("24-top-left"), ".rgba")), 13, QRect(3, 0, 9, 3)));
    QBuffer outside;
    outside.setData(whole);
    outside.open(QIODevice::ReadOnly);
    QImageReader far(&outside, "tga");
    far.setClipRect(QRect(20, 20, 4, 4));
    QVERIFY(far.read().isNull());
    QVERIFY2(outside.errorString().contains(QStringLiteral("outside")), qPrintable(outside.errorString()));
  }

  // The first bytes decide, without consuming them: TGA files are claimed,
  // other formats and cursors are not.
  void canReadBySignature() {
    int tga = 0;
    for (const Case& c : cases()) {
      if (c.kind == QLatin1String("bad")) continue;
      const bool isTga = c.kind == QLatin1String("read");
      QBuffer buffer;
      buffer.setData(fileBytes(c.kind == QLatin1String("read") ? casePath(c.name) : cases_ + QLatin1Char('/') + c.name));
      buffer.open(QIODevice::ReadOnly);
      const bool claimed = (plugin_->capabilities(&buffer, QByteArray()) & QImageIOPlugin::CanRead) != 0;
      QVERIFY2(claimed == isTga, qPrintable(c.name));
      QCOMPARE(buffer.pos(), qint64(0));
      tga += isTga ? 1 : 0;
      if (isTga) {
        // No name, no format: Qt finds ours by the content.
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("tga"));
      }
    }
    QVERIFY(tga > 40);
  }

  // Damaged and hostile files: the read fails and the device says why.
  void hostileFilesFailWithTheReason() {
    int seen = 0;
    for (const Case& c : cases()) {
      if (c.kind != QLatin1String("bad")) continue;
      ++seen;
      for (bool viaFile : {true, false}) {
        QBuffer buffer;
        buffer.setData(fileBytes(casePath(c.name)));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        if (viaFile) {
          reader.setFileName(casePath(c.name));
        } else {
          reader.setDevice(&buffer);
          reader.setFormat("tga");
        }
        QImage image;
        QVERIFY2(!reader.read(&image), qPrintable(c.name));
        QVERIFY(image.isNull());
        // By name, Qt asks for the signature first; told the format, it reads.
        if (c.words == QLatin1String("UNSUPPORTED") && viaFile) {
          QCOMPARE(reader.error(), QImageReader::UnsupportedFormatError);
          continue;
        }
        // Qt says "Unable to read image data"; the device holds the library's reason.
        QCOMPARE(reader.error(), QImageReader::InvalidDataError);
        const QString why = reader.device() != nullptr ? reader.device()->errorString() : QString();
        QVERIFY2(!why.isEmpty() && why != QLatin1String("Unknown error"), qPrintable(c.name + QStringLiteral(": ") + why));
        if (c.words != QLatin1String("-") && c.words != QLatin1String("UNSUPPORTED")) QVERIFY2(why.contains(c.words), qPrintable(c.name + QStringLiteral(": ") + why));
        // What Qt itself says stays its own generic sentence.
        QVERIFY(!reader.errorString().isEmpty());
      }
    }
    QVERIFY(seen >= 5);
  }

  void writesEveryFormat_data() {
    QTest::addColumn<int>("format");
    for (int f = QImage::Format_Mono; f < QImage::NImageFormats; ++f) {
      QTest::newRow(qPrintable(QStringLiteral("format %1").arg(f))) << f;
    }
  }

  // Every QImage format goes out through QImageWriter and comes back the
  // same from Pillow, ImageMagick and our reader.
  void writesEveryFormat() {
    QFETCH(int, format);
    // Eight colors, half of them translucent, so every format holds them
    // (a format without alpha holds their colors), and a color map does.
    QImage picture(9, 5, QImage::Format_ARGB32);
    static const QRgb colors[] = {0xFF102030, 0x80F01010, 0xFF10F010, 0x401010F0,
                                  0xFFFFFFFF, 0xFF000000, 0xC0808080, 0xFFC8C814};
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) picture.setPixel(x, y, colors[(x * 3 + y * 5) % 8]);
    const auto qtFormat = static_cast<QImage::Format>(format);
    QImage source = picture.convertToFormat(qtFormat);
    if (source.isNull()) QSKIP("Qt cannot convert to this format");
    const QString path = work_ + QStringLiteral("/format-%1.tga").arg(format);
    QImageWriter writer(path);
    QVERIFY2(writer.write(source), qPrintable(writer.device()->errorString()));
    writer.device()->close();
    QByteArray expected = rgbaOf(source);
    if (!source.hasAlphaChannel()) {
      for (int i = 3; i < expected.size(); i += 4) expected[i] = char(255);
    }
    const QByteArray header = fileBytes(path).left(18);
    QCOMPARE(int(uchar(header[2])) & 8, 8);  // RLE by default
    // Indexed without alpha and gray go to an 8-bit color map, a color table with alpha to 32 bits.
    bool eightBit = (qtFormat == QImage::Format_Indexed8 || qtFormat == QImage::Format_Mono ||
                     qtFormat == QImage::Format_MonoLSB) && !source.hasAlphaChannel();
    eightBit = eightBit || qtFormat == QImage::Format_Grayscale8;
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    eightBit = eightBit || qtFormat == QImage::Format_Grayscale16;
#endif
    QCOMPARE(int(uchar(header[16])), eightBit ? 8 : source.hasAlphaChannel() ? 32 : 24);
    QString difference = firstDifference(rgbaOf(QImage(path)), expected, 9);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("our reader: ") + difference));
    difference = firstDifference(magickRgba(path), expected, 9);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("ImageMagick: ") + difference));
    difference = firstDifference(pillowRgba(path), expected, 9);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("Pillow: ") + difference));
  }

  void subTypesAndCompression_data() {
    QTest::addColumn<QByteArray>("subType");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("imageType");
    QTest::addColumn<int>("depth");
    for (int compression : {0, 1, 100}) {
      const int rle = compression > 0 ? 8 : 0;
      QTest::newRow(qPrintable(QStringLiteral("8, compression %1").arg(compression))) << QByteArray("8") << compression << 1 + rle << 8;
      QTest::newRow(qPrintable(QStringLiteral("16, compression %1").arg(compression))) << QByteArray("16") << compression << 2 + rle << 16;
      QTest::newRow(qPrintable(QStringLiteral("24, compression %1").arg(compression))) << QByteArray("24") << compression << 2 + rle << 24;
      QTest::newRow(qPrintable(QStringLiteral("32, compression %1").arg(compression))) << QByteArray("32") << compression << 2 + rle << 32;
    }
  }

  // SUBTYPE picks the depth, COMPRESSIONRATIO 0 raw and above 0 RLE; the
  // pixels come back from every reader (levels a 5-bit channel holds alike).
  void subTypesAndCompression() {
    QFETCH(QByteArray, subType);
    QFETCH(int, compression);
    QFETCH(int, imageType);
    QFETCH(int, depth);
    static const int levels[] = {0, 8, 16, 24, 41, 49, 57, 74, 82, 90, 115, 123, 148, 156, 189, 222, 255};
    QImage picture(10, 6, QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) picture.setPixel(x, y, qRgb(levels[(x + y) % 4], levels[(x * 2 + 5) % 17], levels[y % 3 + 13]));
    const QString path = work_ + QStringLiteral("/subtype-%1-%2.tga").arg(QString::fromLatin1(subType)).arg(compression);
    QImageWriter writer(path, "tga");
    QVERIFY(writer.supportsOption(QImageIOHandler::SubType));
    QVERIFY(writer.supportedSubTypes().contains(subType));
    writer.setSubType(subType);
    writer.setCompression(compression);
    writer.setQuality(3);  // ignored
    QVERIFY2(writer.write(picture), qPrintable(writer.device()->errorString()));
    writer.device()->close();
    const QByteArray header = fileBytes(path).left(18);
    QCOMPARE(int(uchar(header[2])), imageType);
    QCOMPARE(int(uchar(header[16])), depth);
    const QByteArray expected = rgbaOf(picture);
    QString difference = firstDifference(rgbaOf(QImage(path)), expected, 10);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("our reader: ") + difference));
    difference = firstDifference(magickRgba(path), expected, 10);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("ImageMagick: ") + difference));
    difference = firstDifference(pillowRgba(path), expected, 10);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("Pillow: ") + difference));
  }

  void writeFailuresSayWhy() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tga");
    writer.setSubType("12");
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(!writer.write(picture));
    QVERIFY2(buffer.errorString().contains(QStringLiteral("12")), qPrintable(buffer.errorString()));
    QCOMPARE(buffer.data().size(), 0);
  }

  // A QBuffer is written straight from the library's output: nothing appears
  // in the temporary folder while its bytes arrive, and the bytes are a TGA
  // file the independent readers decode.
  void writesToABufferWithoutATemporaryFile() {
    const QString folder = work_ + QStringLiteral("/private-tmp");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder));
    QImage picture(33, 17, QImage::Format_ARGB32);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x) picture.setPixel(x, y, qRgba(x * 7, y * 15, (x ^ y) * 5, 64 + x + y));
    WatchedBuffer buffer(folder);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tga");
    const bool written = writer.write(picture);
    qputenv("TMPDIR", before);
    QVERIFY2(written, qPrintable(buffer.errorString()));
    QVERIFY2(buffer.seen.isEmpty(), qPrintable(buffer.seen.join(QLatin1Char(' '))));
    QVERIFY(QDir(folder).isEmpty());
    const QString path = work_ + QStringLiteral("/from-buffer.tga");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(buffer.data());
    file.close();
    const QByteArray expected = rgbaOf(picture);
    QString difference = firstDifference(pillowRgba(path), expected, 33);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("Pillow: ") + difference));
    difference = firstDifference(magickRgba(path), expected, 33);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("ImageMagick: ") + difference));
  }

  void failedDeviceWritesSayWhy_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    const QString full = QStringLiteral("No space left on device");
    QTest::newRow("nothing taken") << 0 << full << full;
    QTest::newRow("inside the header") << 10 << full << full;
    QTest::newRow("inside the pixels") << 5000 << full << full;
    QTest::newRow("no reason of its own") << 5000 << QString() << QStringLiteral("took no more bytes");
  }

  // A device that stops taking bytes fails the write, and the device's own
  // reason (or, without one, the plug-in's) is what the user is shown: on
  // the device, since QImageWriter::errorString() says only "Unknown error"
  // when a handler's write fails (Qt 5 and Qt 6 alike).
  void failedDeviceWritesSayWhy() {
    QFETCH(int, room);
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x + y * 53) & 255));
    FillingDevice device(room, reason);
    QImageWriter writer(&device, "tga");
    writer.setCompression(0);
    QVERIFY(!writer.write(picture));
    const QString why = writer.device()->errorString();
    QVERIFY2(why.contains(shown), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("after %1 bytes").arg(room)), qPrintable(why));
    QCOMPARE(device.taken.size(), room);
  }

  // Text keys go into the extension area and come back; the software field names the plug-in.
  void metadataRoundTrips() {
    QImage picture(5, 3, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 200, 30, 128));
    picture.setText(QStringLiteral("Author"), QStringLiteral("Grace Hopper"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tga");
    writer.setText(QStringLiteral("Comment"), QStringLiteral("made for the test"));
    writer.setText(QStringLiteral("JobName"), QStringLiteral("nightly"));
    writer.setText(QStringLiteral("JobTime"), QStringLiteral("1:02:03"));
    writer.setText(QStringLiteral("Gamma"), QStringLiteral("2.2"));
    writer.setText(QStringLiteral("PixelAspectRatio"), QStringLiteral("3/2"));
    QVERIFY2(writer.write(picture), qPrintable(buffer.errorString()));
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tga");
    const QImage back = reader.read();
    QVERIFY(!back.isNull());
    QCOMPARE(back.text(QStringLiteral("Author")), QStringLiteral("Grace Hopper"));
    QCOMPARE(back.text(QStringLiteral("Comment")), QStringLiteral("made for the test"));
    // The field is the time of saving, which the library sets.
    const QDateTime saved = QDateTime::fromString(back.text(QStringLiteral("CreationDate")), Qt::ISODate);
    QVERIFY(saved.isValid());
    QVERIFY(qAbs(saved.secsTo(QDateTime::currentDateTime())) < 120);
    QCOMPARE(back.text(QStringLiteral("JobName")), QStringLiteral("nightly"));
    QCOMPARE(back.text(QStringLiteral("JobTime")), QStringLiteral("1:02:03"));
    QCOMPARE(back.text(QStringLiteral("Gamma")), QStringLiteral("2.2"));
    QCOMPARE(back.text(QStringLiteral("PixelAspectRatio")), QStringLiteral("3/2"));
    QVERIFY2(!back.text(QStringLiteral("Software")).isEmpty(), "no software field");
    if constexpr (kLibraryNamesWriter<TgaHostSaveOptions>) {
      QVERIFY2(back.text(QStringLiteral("Software")).startsWith(QStringLiteral("tgafilter Qt plug-in ")),
               qPrintable(back.text(QStringLiteral("Software"))));
    }
    QCOMPARE(back.format(), QImage::Format_ARGB32);
  }

  // The plug-in that did all this is ours, and no other TGA reader was loaded.
  void cleanupTestCase() {
    const QByteArray maps = fileBytes(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.contains("libqtgafilter.so"));
    QVERIFY(!maps.contains("kimg_tga"));
    QVERIFY(!maps.contains("libqtga.so"));
  }
};

QTEST_GUILESS_MAIN(QtPluginTest)
#include "QtPluginTest.moc"
