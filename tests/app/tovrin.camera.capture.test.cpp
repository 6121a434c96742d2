// Camera capture: the device table of QELT_CAMERA_DEVICES (good and
// malformed tables), device choice and claims, fake runs (start, silence,
// failure mid-run, stop and destruction with frames in flight) and the
// conversion of in-memory camera frames to ARGB32.
#include "tovrin.camera.capture.fake.h"

#include "camera.pictures.h"
#include "log.capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::solidPicture;

namespace {

// For tables that must parse: a failure is recorded with the parser's error text, but the test
// goes on with whatever list came back, so callers assert the size before they index it. baseDir
// is where a relative frame folder is looked up.
QList<FakeCameraDevice> parse(const char* json, const QString& baseDir = QString()) {
    QList<FakeCameraDevice> devices;
    QString error;
    EXPECT_TRUE(parseFakeCameraTable(QByteArray(json), baseDir, &devices, &error)) << error.toStdString();
    return devices;
}

// A camera that needs no files: one colour at 64 × 36. With failAfter at -1 it does not fail by
// itself, 0 makes it fail before its first frame, and 3 lets three frames through.
FakeCameraDevice solidDevice(const QString& id, QRgb colour, double fps = 60.0, int failAfter = -1) {
    FakeCameraDevice d;
    d.info.name = "Cam " + id;
    d.info.id = id;
    d.frames.kind = FakeCameraFrames::Kind::Solid;
    d.frames.color = QColor::fromRgb(colour);
    d.frames.width = 64;
    d.frames.height = 36;
    d.frames.fps = fps;
    d.frames.failAfterFrames = failAfter;
    return d;
}

// Frames and end reports of one run, as a consumer on the worker sees them.
struct Consumer {
    // Guards the two lists and workerThread, which the callbacks write on the worker while the
    // test thread reads. The tests read them without the lock only when no run is active, after
    // stop().
    std::mutex mutex;
    std::condition_variable changed;
    QList<QImage> frames;
    QStringList ends;
    std::thread::id workerThread;

    // The callback keeps a pointer to this Consumer, so the Consumer has to outlive every run that
    // was given it.
    CameraFrameSource::FrameCallback onFrame() {
        return [this](const QImage& f) {
            std::lock_guard<std::mutex> lock(mutex);
            frames << f;
            workerThread = std::this_thread::get_id();
            changed.notify_all();
        };
    }
    // Each report is appended, not overwritten, so a test can tell one end from two.
    CameraFrameSource::EndCallback onEnd() {
        return [this](const QString& reason) {
            std::lock_guard<std::mutex> lock(mutex);
            ends << reason;
            changed.notify_all();
        };
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        // The predicate runs with the mutex held, so it can read the lists directly but must not
        // lock the mutex again. It is tested before the first wait, so a frame that has already
        // arrived is not missed. After 10 seconds without success the result is false, which fails
        // the test instead of hanging it.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

}  // namespace

// ------------------------------------------------------------ the table

TEST(CameraTable, ReadsDevicesFormatsAndFrames) {
    // The first entry sets nearly every field, with values that differ from one another so that
    // mixed-up fields show. The second has a name only and shows what the parser fills in.
    const auto devices = parse(R"([
        {"name": "Desk Cam", "id": "cam0", "position": 2, "default": true,
         "formats": [{"width": 1280, "height": 720, "pixelFormat": "YUYV", "minFps": 5, "maxFps": 30}],
         "activeFormat": {"width": 640, "height": 480, "pixelFormat": "MJPG", "maxFps": 15},
         "frames": {"pattern": "solid", "color": "#ff0000", "fps": 10, "loop": false, "failAfterFrames": 3,
                    "stallAfterFrames": 2, "stallMs": 2500}},
        {"name": "Bare"}
    ])");
    ASSERT_EQ(devices.size(), 2);
    const CameraDeviceInfo& a = devices[0].info;
    EXPECT_EQ(a.name, "Desk Cam");
    EXPECT_EQ(a.id, "cam0");
    EXPECT_EQ(a.position, 2);
    EXPECT_TRUE(a.isDefault);
    ASSERT_EQ(a.formats.size(), 1);
    EXPECT_EQ(a.formats[0].pixelFormat, "YUYV");
    EXPECT_EQ(a.formats[0].maxFps, 30.0);
    EXPECT_TRUE(a.hasActiveFormat);
    // 640 belongs to activeFormat and 1280 to the format list, so this fails if the active format
    // were taken from the list.
    EXPECT_EQ(a.activeFormat.width, 640);
    EXPECT_EQ(devices[0].frames.kind, FakeCameraFrames::Kind::Solid);
    EXPECT_EQ(devices[0].frames.color, QColor(255, 0, 0));
    EXPECT_FALSE(devices[0].frames.loop);
    EXPECT_EQ(devices[0].frames.failAfterFrames, 3);
    EXPECT_EQ(devices[0].frames.stallAfterFrames, 2);
    EXPECT_EQ(devices[0].frames.stallMs, 2500);
    EXPECT_EQ(devices[1].frames.stallAfterFrames, -1) << "no stall unless asked for";
    // A device without frames is listed with a generated id and no active format.
    EXPECT_EQ(devices[1].info.id, "fake:1");
    EXPECT_FALSE(devices[1].info.hasActiveFormat);
    EXPECT_EQ(devices[1].frames.kind, FakeCameraFrames::Kind::None);
    // An empty table is no camera.
    EXPECT_TRUE(parse("[]").isEmpty());
}

TEST(CameraTable, MalformedTablesNameTheEntryAndGiveNoCameras) {
    // Each row holds one fault. wantError is only the start of the message, and entries are
    // counted from 0, so "entry 1" is the second one.
    const struct {
        const char* name;  // the fault the row catches
        const char* json;
        const char* wantError;
    } kCases[] = {
        {"not-json", "[{", "not JSON"},
        {"object-instead-of-array", R"({"name": "x"})", "not a JSON array"},
        {"entry-not-object", R"([{"name": "a"}, 3])", "entry 1: not an object"},
        {"name-missing", R"([{"id": "x"}])", "entry 0: \"name\" must be text"},
        {"formats-not-array", R"([{"name": "a", "formats": 4}])", "entry 0: \"formats\" must be an array"},
        {"zero-sized-format", R"([{"name": "a", "formats": [{"width": 0, "height": 720}]}])", "entry 0: a format needs"},
        {"unknown-pattern", R"([{"name": "a", "frames": {"pattern": "zebra"}}])", "entry 0: unknown pattern"},
        {"bad-colour", R"([{"name": "a", "frames": {"pattern": "solid", "color": "mauvish"}}])", "entry 0: colour"},
        {"no-frame-source", R"([{"name": "a", "frames": {"fps": 5}}])", "entry 0: frames need"},
        {"zero-fps-would-stall", R"([{"name": "a", "frames": {"pattern": "square", "fps": 0}}])", "entry 0: fps"},
        {"half-a-size", R"([{"name": "a", "frames": {"pattern": "square", "width": 10}}])", "entry 0: frame width"},
        {"missing-folder", R"([{"name": "a", "frames": {"folder": "/no/such/folder"}}])", "entry 0: folder"},
        {"stall-without-its-length", R"([{"name": "a", "frames": {"pattern": "square", "stallAfterFrames": 5}}])",
         "entry 0: stallAfterFrames needs stallMs"},
        {"repeated-id", R"([{"name": "a", "id": "x"}, {"name": "b", "id": "x"}])", "entry 1: id \"x\" repeats"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QList<FakeCameraDevice> devices;
        QString error;
        EXPECT_FALSE(parseFakeCameraTable(QByteArray(c.json), QString(), &devices, &error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.wantError))) << error.toStdString();
        // Rows such as entry-not-object and repeated-id begin with a valid entry, so this also
        // checks that a fault further on discards the cameras before it.
        EXPECT_TRUE(devices.isEmpty());
    }

    // From a file: one ERROR naming the file and the entry, and no cameras.
    QTemporaryDir dir;
    const QString path = dir.filePath("cams.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Entry 0 is valid and entry 1 has a number as its name, so the whole file must be refused,
    // not just the second entry.
    file.write(R"([{"name": "ok", "frames": {"pattern": "square"}}, {"name": 7}])");
    file.close();
    // Has to exist before fromFile runs, because the error is logged while the table is loaded.
    test::LogCapture log;
    auto backend = FakeCameraBackend::fromFile(path);
    EXPECT_TRUE(backend->devices().isEmpty());
    const std::string want = "Camera table " + path.toStdString() + ", entry 1";
    EXPECT_TRUE(log.waitFor(LogLevel::ERROR, "camera", want));
}

TEST(CameraTable, FolderFramesPlayInNameOrderAndSkipUnloadablePictures) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("shots"));
    // b.png is written before a.png, so playing in order of creation would show blue first and
    // fail the checks below.
    solidPicture(8, 8, qRgb(0, 0, 255)).save(dir.filePath("shots/b.png"));
    solidPicture(8, 8, qRgb(255, 0, 0)).save(dir.filePath("shots/a.png"));
    QFile broken(dir.filePath("shots/c.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    const auto devices = parse(R"([{"name": "Shots", "frames": {"folder": "shots", "loop": false, "fps": 100,
                                    "width": 16, "height": 9}}])",
                               dir.path());
    ASSERT_EQ(devices.size(), 1);
    // c.png is counted too: parsing only lists the files, and the bad picture is noticed later,
    // when the warning awaited below is logged.
    ASSERT_EQ(devices[0].frames.files.size(), 3);

    test::LogCapture log;
    FakeCameraBackend backend(devices);
    auto source = backend.createSource();
    Consumer consumer;
    ASSERT_TRUE(source->start(0, false, consumer.onFrame(), consumer.onEnd()));
    EXPECT_TRUE(log.waitFor(LogLevel::WARN, "camera", "Camera picture skipped, cannot be loaded: "));
    // The predicate reads frames without locking because waitFor already holds the consumer's
    // mutex.
    ASSERT_TRUE(consumer.waitFor([&] { return consumer.frames.size() >= 2; }));
    // Played once: nothing after the two pictures, and the run stays open.
    while (backend.framesDelivered() < 2) std::this_thread::yield();
    // Ends the run before the lists are read without the lock.
    source->stop();
    ASSERT_EQ(consumer.frames.size(), 2);
    EXPECT_EQ(consumer.frames[0].pixel(0, 0), qRgb(255, 0, 0)) << "a.png comes first";
    EXPECT_EQ(consumer.frames[1].pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(consumer.frames[0].size(), QSize(16, 9)) << "scaled to the table's size";
    EXPECT_EQ(consumer.frames[0].format(), QImage::Format_ARGB32);
    EXPECT_TRUE(consumer.ends.isEmpty());
    // Frames must arrive on a thread other than the test's, which is why Consumer needs its mutex.
    EXPECT_NE(consumer.workerThread, std::this_thread::get_id());
}

// ------------------------------------------------------------ runs

TEST(CameraRun, DeviceChoiceFallsBackToTheDefaultOnlyWhenAsked) {
    // Three blank entries with only index 1 marked, so the default cannot be confused with the
    // first entry, which is the last resort.
    QList<CameraDeviceInfo> list(3);
    list[1].isDefault = true;
    EXPECT_EQ(resolveCameraIndex(list, 2, false), 2);
    // Index 5 is past the end of three entries. Without the fallback flag that gives -1 even
    // though a default is marked.
    EXPECT_EQ(resolveCameraIndex(list, 5, false), -1);
    EXPECT_EQ(resolveCameraIndex(list, -1, true), 1) << "the marked default";
    list[1].isDefault = false;
    EXPECT_EQ(resolveCameraIndex(list, 7, true), 0) << "no default marked: the first";
    // With an empty list even the fallback has nothing to return, so callers must handle -1 in
    // both modes.
    EXPECT_EQ(resolveCameraIndex({}, -1, true), -1);
}

TEST(CameraRun, StartFailsCleanlyForMissingUnopenableAndBusyCameras) {
    // Only the name and id are set, no frame source. Such a camera is listed, but starting it
    // fails.
    FakeCameraDevice unopenable;
    unopenable.info.name = "Locked";
    unopenable.info.id = "locked";
    FakeCameraBackend backend({solidDevice("a", qRgb(1, 2, 3)), unopenable});
    Consumer consumer;

    auto source = backend.createSource();
    // The same source is used for both failures and then for a good start, so a failed start must
    // leave it stopped and ready for another try.
    EXPECT_FALSE(source->start(9, false, consumer.onFrame(), consumer.onEnd()));
    EXPECT_EQ(source->lastError(), "no camera at index 9");
    EXPECT_FALSE(source->start(1, false, consumer.onFrame(), consumer.onEnd()));
    EXPECT_EQ(source->lastError(), "Locked cannot be opened");
    EXPECT_FALSE(source->isRunning());

    // One tab at a time per camera: the second start on it fails until the
    // first run stops.
    ASSERT_TRUE(source->start(0, false, consumer.onFrame(), consumer.onEnd()));
    auto second = backend.createSource();
    // The claim belongs to the backend's camera and not to the source, so a second source from the
    // same backend is refused until stop() releases it.
    EXPECT_FALSE(second->start(0, false, consumer.onFrame(), consumer.onEnd()));
    EXPECT_EQ(second->lastError(), "Cam a is in use by another tab");
    source->stop();
    EXPECT_TRUE(second->start(0, false, consumer.onFrame(), consumer.onEnd()));
    second->stop();

    FakeCameraBackend none({});
    auto nothing = none.createSource();
    EXPECT_FALSE(nothing->start(-1, true, consumer.onFrame(), consumer.onEnd()));
    EXPECT_EQ(nothing->lastError(), "no camera found") << "with the fallback only an empty list finds none";
}

TEST(CameraRun, StartReturnsAfterTheFirstFrameAndStopEndsTheRun) {
    // At 200 frames a second the five frames awaited below take about 25 ms.
    FakeCameraBackend backend({solidDevice("a", qRgb(10, 20, 30), 200.0)});
    auto source = backend.createSource();
    Consumer consumer;
    // Index -1 matches no camera, and none is marked as default, so the fallback picks the first
    // one, "Cam a".
    ASSERT_TRUE(source->start(-1, true, consumer.onFrame(), consumer.onEnd()));
    {
        // The worker is still delivering here, so the list can only be read under the lock.
        std::lock_guard<std::mutex> lock(consumer.mutex);
        EXPECT_GE(consumer.frames.size(), 1) << "the first frame was handed on during start";
    }
    EXPECT_EQ(source->deviceName(), "Cam a");
    ASSERT_TRUE(consumer.waitFor([&] { return consumer.frames.size() >= 5; }));
    source->stop();
    // Read without the lock, which relies on stop() not returning while a callback is still
    // running.
    const qsizetype afterStop = consumer.frames.size();
    const uint64_t delivered = backend.framesDelivered();
    EXPECT_EQ(backend.framesDelivered(), delivered);
    EXPECT_EQ(consumer.frames.size(), afterStop) << "no frame after stop returned";
    // onEnd is kept for cameras that stop by themselves; a stop the caller asked for must not
    // reach it.
    EXPECT_TRUE(consumer.ends.isEmpty()) << "a stop is no loss";
    EXPECT_EQ(consumer.frames[0].pixel(5, 5), qRgb(10, 20, 30));
    // Every frame has pixels of its own.
    EXPECT_NE(consumer.frames[0].constBits(), consumer.frames[1].constBits());
}

TEST(CameraRun, ACameraFailingMidRunReportsTheEndOnce) {
    FakeCameraBackend backend({solidDevice("a", qRgb(1, 1, 1), 200.0, 3)});
    auto source = backend.createSource();
    Consumer consumer;
    ASSERT_TRUE(source->start(0, false, consumer.onFrame(), consumer.onEnd()));
    // The end comes after the last frame, so once it is seen all three frames are already in the
    // list.
    ASSERT_TRUE(consumer.waitFor([&] { return !consumer.ends.isEmpty(); }));
    // Stopping a run that has already ended must be harmless and must not add a second report, as
    // the count of 1 below checks.
    source->stop();
    EXPECT_EQ(consumer.frames.size(), 3);
    ASSERT_EQ(consumer.ends.size(), 1);
    EXPECT_EQ(consumer.ends[0], "Cam a stopped delivering after 3 frames");

    // Failing before the first frame fails the start instead.
    FakeCameraBackend dead({solidDevice("b", qRgb(1, 1, 1), 200.0, 0)});
    auto deadSource = dead.createSource();
    // The limit of 0 frames is reached before any frame arrives, so start() itself returns false
    // and the reason is in lastError().
    EXPECT_FALSE(deadSource->start(0, false, consumer.onFrame(), consumer.onEnd()));
    EXPECT_EQ(deadSource->lastError(), "Cam b stopped delivering after 0 frames");
    // The one report is left from the first camera. A failed start is told by its return value and
    // does not call onEnd as well.
    EXPECT_EQ(consumer.ends.size(), 1);
}

TEST(CameraRun, StopAndDestructionWaitForTheFrameInFlight) {
    // 240 frames a second leaves about 4 ms between frames, so over the rounds the end of a run
    // can fall inside a callback as well as between two.
    FakeCameraBackend backend({solidDevice("a", qRgb(1, 1, 1), 240.0)});
    for (int round = 0; round < 20; ++round) {
        // Shared and captured by value, so the flag itself stays valid for a callback that runs
        // late; the two counters are captured by reference.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        std::atomic<int> inside{0};
        std::atomic<bool> touchedAfterEnd{false};
        // Declared after the counters, so it is destroyed before them and ends its run while they
        // still exist, also when the assertion below returns early.
        auto source = backend.createSource();
        ASSERT_TRUE(source->start(0, false,
                                  [&, alive](const QImage&) {
                                      ++inside;
                                      // Keeps each callback busy for 200 µs, to make it likelier
                                      // that the run is ended while one is in progress.
                                      std::this_thread::sleep_for(std::chrono::microseconds(200));
                                      if (!alive->load()) touchedAfterEnd = true;
                                      --inside;
                                  },
                                  {}));
        // Odd rounds call stop() and even rounds destroy the source, ten of each, since both must
        // wait for a running callback.
        if (round % 2) {
            source->stop();
        } else {
            source.reset();  // the destructor stops too
        }
        EXPECT_EQ(inside.load(), 0) << "a callback still ran after the run ended";
        alive->store(false);
        EXPECT_FALSE(touchedAfterEnd.load());
    }
}

// ------------------------------------------------------------ conversion

namespace {

struct Rgb {
    int r, g, b;
};

// BT.601 limited-range Y, Cb, Cr of a colour.
void toYuv(Rgb c, int& y, int& u, int& v) {
    // Luma runs from 16 to 235 here. Pure red gives 16 + 65.481 + 0.5 = 81.98, so 81; pure blue
    // gives 41. Adding 0.5 before the cut to int rounds to nearest, which works because the values
    // are positive.
    y = int(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0 + 0.5);
    // Chroma is centred on 128. Red gives Cb 90 and Cr 240, blue gives Cb 240 and Cr 110, so
    // swapping the two would turn one colour towards the other.
    u = int(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0 + 0.5);
    v = int(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0 + 0.5);
}

// Fills a frame with one colour. Width and height must be even, since both layouts share chroma
// between neighbouring pixels and the loops step by two. Any format other than YUYV is filled as
// NV12.
QVideoFrame yuvFrame(QVideoFrameFormat::PixelFormat format, QSize size, Rgb colour) {
    QVideoFrame frame(QVideoFrameFormat(size, format));
    // The planes have memory to write to only between map and unmap.
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    int y, u, v;
    toYuv(colour, y, u, v);
    if (format == QVideoFrameFormat::Format_YUYV) {
        for (int row = 0; row < size.height(); ++row) {
            // Rows are found through bytesPerLine, as a row can be padded beyond the bytes its
            // pixels need.
            uchar* line = frame.bits(0) + row * frame.bytesPerLine(0);
            for (int x = 0; x < size.width(); x += 2) {
                // Two pixels take four bytes, Y Cb Y Cr, so the pair at x = 2 starts at byte 4.
                line[2 * x + 0] = uchar(y);
                line[2 * x + 1] = uchar(u);
                line[2 * x + 2] = uchar(y);
                line[2 * x + 3] = uchar(v);
            }
        }
    } else {  // NV12: a Y plane, then interleaved Cb Cr at half resolution
        for (int row = 0; row < size.height(); ++row)
            memset(frame.bits(0) + row * frame.bytesPerLine(0), y, size_t(size.width()));
        // One chroma row serves two picture rows: 64 × 36 has 18 of them, each with 32 Cb Cr pairs
        // in 64 bytes.
        for (int row = 0; row < size.height() / 2; ++row) {
            uchar* line = frame.bits(1) + row * frame.bytesPerLine(1);
            for (int x = 0; x < size.width(); x += 2) {
                line[x] = uchar(u);
                line[x + 1] = uchar(v);
            }
        }
    }
    frame.unmap();
    return frame;
}

}  // namespace

TEST(CameraFrames, YuvFramesKeepPureRedAndPureBlue) {
    const struct {
        const char* name;  // the fault the row catches
        QVideoFrameFormat::PixelFormat format;
    } kFormats[] = {
        {"yuyv-chroma-order", QVideoFrameFormat::Format_YUYV},
        {"nv12-plane-order", QVideoFrameFormat::Format_NV12},
    };
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.name);
        // Red and blue sit at opposite ends of Cb and Cr, so a swapped chroma order or a misread
        // plane shows clearly, where grey would hide it.
        const QImage red = cameraFrameToArgb32(yuvFrame(c.format, QSize(64, 36), {255, 0, 0}));
        ASSERT_FALSE(red.isNull());
        EXPECT_EQ(red.format(), QImage::Format_ARGB32);
        EXPECT_EQ(red.size(), QSize(64, 36));
        const QRgb r = red.pixel(20, 10);
        // Wide limits instead of exact values, because rounding and the choice of YUV matrix shift
        // the result a little.
        EXPECT_GT(qRed(r), 200) << Testing::rgbText(r);
        EXPECT_LT(qBlue(r), 60) << Testing::rgbText(r);
        const QImage blue = cameraFrameToArgb32(yuvFrame(c.format, QSize(64, 36), {0, 0, 255}));
        const QRgb b = blue.pixel(20, 10);
        EXPECT_GT(qBlue(b), 200) << Testing::rgbText(b);
        EXPECT_LT(qRed(b), 60) << Testing::rgbText(b);
    }
}

TEST(CameraFrames, BgraFramesAreCopiedWordForWordAndInvalidFramesSkipped) {
    QVideoFrame frame(QVideoFrameFormat(QSize(4, 2), QVideoFrameFormat::Format_BGRX8888));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    for (int row = 0; row < 2; ++row) {
        uchar* line = frame.bits(0) + row * frame.bytesPerLine(0);
        for (int x = 0; x < 4; ++x) {
            line[4 * x + 0] = 200;  // blue
            line[4 * x + 1] = 100;  // green
            line[4 * x + 2] = 50;   // red
            line[4 * x + 3] = 0;    // padding: the picture is opaque anyway
        }
    }
    frame.unmap();
    const QImage picture = cameraFrameToArgb32(frame);
    ASSERT_EQ(picture.size(), QSize(4, 2));
    // The last pixel of the second row, so a wrong row step would show too. Alpha is 255 although
    // the padding byte was 0.
    EXPECT_EQ(picture.pixel(3, 1), qRgba(50, 100, 200, 255));
    // A default-made frame is invalid and has to give a null picture, which callers can test for
    // and skip.
    EXPECT_TRUE(cameraFrameToArgb32(QVideoFrame()).isNull());
}
