/*
 * Checks that a Frame holds either a shared reference to a decoded picture or its own copy of raw
 * bytes, and that setting one drops the other along with its size. Further tests cover unset
 * values, the length limit on time stamps, the reference counts when frames are deleted and the
 * passing of a Frame pointer through a queued signal. make_picture() supplies the pictures, and
 * each test builds its own frames.
 */
#include "video/FFmpegHandles.h"
#include "video/Frame.h"

#include <QTest>
#include <cstring>

namespace {
// Returns null if the buffer cannot be allocated. Only the brightness plane is filled; the colour
// planes keep whatever the allocation held, so tests must not read them.
AVFramePtr make_picture(int w, int h, uint8_t luma)
{
    AVFramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    // Rows are padded to the alignment of 32, so the fill uses the row length and not the width: a
    // 16-pixel row takes at least 32 bytes.
    std::memset(f->data[0], luma, size_t(f->linesize[0]) * size_t(h));
    return f;
}
} // namespace

class tst_Frame : public QObject
{
    Q_OBJECT
private slots:
    void newFrameHasInitialValues();
    void nullSourceLeavesFrameUntouched();
    void pictureReplacesRawData();
    void rawDataReplacesPicture_data();
    void rawDataReplacesPicture();
    void timestampCopiesAtMost128_data();
    void timestampCopiesAtMost128();
    void deletingKeepsOtherHoldersValid();
    void travelsThroughQueuedSignals();
};

// Numbers start at -1 and pointers at null, so "not set" differs from a real 0 or an empty text.
void tst_Frame::newFrameHasInitialValues()
{
    Frame f;
    QCOMPARE(f.get_frame_id(), -1);
    QCOMPARE(f.get_width(), -1);
    QCOMPARE(f.get_height(), -1);
    QCOMPARE(f.get_codec_width(), -1);
    QCOMPARE(f.get_codec_height(), -1);
    QCOMPARE(f.get_pix_fmt(), -1);
    QCOMPARE(f.get_fps(), -1.0);
    QCOMPARE(f.get_timestamp_ms(), int64_t(-1));
    QVERIFY(!f.is_keyframe());
    QVERIFY(!f.get_avframe());
    QVERIFY(!f.get_data());
    QCOMPARE(f.get_data_size(), 0);
    QVERIFY(!f.get_timestamp_cstr());
    QVERIFY(f.get_drawoverlay().isEmpty());
    QVERIFY(f.get_frametag().isEmpty());
}

// A null picture is ignored completely: it neither clears the raw bytes nor resets a width set by
// hand.
void tst_Frame::nullSourceLeavesFrameUntouched()
{
    Frame f;
    const uint8_t bytes[] = {1, 2, 3};
    f.set_raw_data(bytes, 3);
    f.set_width(640);
    f.ref_avframe(nullptr);
    QCOMPARE(f.get_data_size(), 3);
    QCOMPARE(std::memcmp(f.get_data(), bytes, 3), 0);
    QCOMPARE(f.get_width(), 640);
    QVERIFY(!f.get_avframe());
}

// Taking a picture frees the raw bytes and reads width, height and format from the picture, so no
// setter is needed for them.
void tst_Frame::pictureReplacesRawData()
{
    AVFramePtr pic = make_picture(64, 48, 100);
    QVERIFY(pic);
    Frame f;
    const uint8_t bytes[] = {9, 9};
    f.set_raw_data(bytes, 2);
    f.ref_avframe(pic.get());
    QCOMPARE(f.get_data_size(), 0);
    QVERIFY(!f.get_data());
    QCOMPARE(f.get_width(), 64);
    QCOMPARE(f.get_height(), 48);
    QCOMPARE(f.get_pix_fmt(), int(AV_PIX_FMT_YUV420P));
    // Shared, not copied.
    QCOMPARE(f.get_avframe()->data[0], pic->data[0]);
}

// A zero or negative length, or a null pointer with a length of 5, keeps no bytes.
void tst_Frame::rawDataReplacesPicture_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("null_pointer");
    QTest::addColumn<int>("kept");
    QTest::newRow("bytes") << 5 << false << 5;
    QTest::newRow("zero length") << 0 << false << 0;
    QTest::newRow("negative length") << -3 << false << 0;
    QTest::newRow("null pointer") << 5 << true << 0;
}

void tst_Frame::rawDataReplacesPicture()
{
    QFETCH(int, length);
    QFETCH(bool, null_pointer);
    QFETCH(int, kept);
    AVFramePtr pic = make_picture(32, 32, 50);
    Frame f;
    f.ref_avframe(pic.get());
    const uint8_t bytes[] = {'\n', 'a', 'b', 'c', 'd'};
    f.set_raw_data(null_pointer ? nullptr : bytes, length);
    QCOMPARE(f.get_data_size(), kept);
    // The size and format belonged to the picture, so they return to -1 even when no bytes are
    // kept.
    QCOMPARE(f.get_width(), -1);
    QCOMPARE(f.get_height(), -1);
    QCOMPARE(f.get_pix_fmt(), -1);
    // The frame may keep an empty AVFrame for reuse, but that must no longer hold a buffer.
    QVERIFY(!f.get_avframe() || !f.get_avframe()->buf[0]);
    if (kept > 0) {
        QVERIFY(f.get_data() != bytes);
        QCOMPARE(std::memcmp(f.get_data(), bytes, size_t(kept)), 0);
    } else {
        QVERIFY(!f.get_data());
    }
}

// The limit counts characters without the closing zero: 128 are kept whole and 200 are cut to 128,
// so the storage needs room for 129.
void tst_Frame::timestampCopiesAtMost128_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("short") << QByteArray("2024-03-05 10:11:12.345") << QByteArray("2024-03-05 10:11:12.345");
    QTest::newRow("200 characters") << QByteArray(200, 'x') << QByteArray(128, 'x');
    QTest::newRow("exactly 128") << QByteArray(128, 'y') << QByteArray(128, 'y');
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void tst_Frame::timestampCopiesAtMost128()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, kept);
    Frame f;
    // Set twice so that the second text has to replace the first rather than stay behind it.
    f.set_timestamp("previous");
    f.set_timestamp(text.constData());
    QVERIFY(f.get_timestamp_cstr());
    QVERIFY(f.get_timestamp_cstr() != text.constData());
    QCOMPARE(QByteArray(f.get_timestamp_cstr()), kept);
    f.set_timestamp(nullptr);
    // Null clears the time stamp, whereas the empty text above is kept as a valid empty string.
    QVERIFY(!f.get_timestamp_cstr());
}

void tst_Frame::deletingKeepsOtherHoldersValid()
{
    AVFramePtr pic = make_picture(16, 16, 77);
    AVBufferRef* buffer = pic->buf[0];
    QCOMPARE(av_buffer_get_ref_count(buffer), 1);
    auto* a = new Frame();
    auto* b = new Frame();
    a->ref_avframe(pic.get());
    b->ref_avframe(pic.get());
    // One reference for pic and one for each frame. Each delete gives back its own: 3, then 2,
    // then 1, and the pixels stay readable for the remaining holders.
    QCOMPARE(av_buffer_get_ref_count(buffer), 3);
    delete a;
    QCOMPARE(av_buffer_get_ref_count(buffer), 2);
    QCOMPARE(b->get_avframe()->data[0][0], uint8_t(77));
    QCOMPARE(pic->data[0][5], uint8_t(77));
    delete b;
    QCOMPARE(av_buffer_get_ref_count(buffer), 1);
}

class FrameReceiver : public QObject
{
    Q_OBJECT
public:
    Frame* received = nullptr;
signals:
    void carry(Frame* f);
public slots:
    void take(Frame* f) { received = f; }
};

void tst_Frame::travelsThroughQueuedSignals()
{
    // A queued connection stores its arguments until delivery, so Qt must know the type by the
    // very name used in SIGNAL and SLOT.
    qRegisterMetaType<Frame*>("Frame*");
    FrameReceiver r;
    connect(&r, SIGNAL(carry(Frame*)), &r, SLOT(take(Frame*)), Qt::QueuedConnection);
    Frame f;
    emit r.carry(&f);
    // Only the pointer travels, so f has to outlive the delivery, which happens while this line
    // runs the event loop.
    QTRY_COMPARE(r.received, &f);
}

QTEST_MAIN(tst_Frame)
#include "tst_Frame.moc"
