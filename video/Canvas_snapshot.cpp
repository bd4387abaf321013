// Snapshots of the video view: the view as painted, or the frame on screen at
// its decoded size, each with a label band, and their upload to the page's
// address as a multipart form.
#include "video/Canvas.h"

#include "app/Log.h"
#include "net/NetworkAccessManager.h"
#include "video/ZeScaler.h"
#include "video/new_display_thread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QUrl>

namespace {

// Takes the picture to save from the painted view or from the newest decoded frame, writes a label
// over its top edge and returns it to the caller. When both a session id and an address are given,
// the items after the question mark become form fields, and a copy of the picture is posted as a
// JPEG to the address without them. The post runs on its own: the picture is returned before the
// server answers, and the outcome goes to the log alone.
const QString kSessionField = QStringLiteral("PHPSESSID");
const QString kMasked = QStringLiteral("***");

// A value fit for the log: the session id never shows.
QString loggable(const QString& name, const QString& value)
{
    // The comparison ignores case, so an item spelled phpsessid is masked as well.
    return name.compare(kSessionField, Qt::CaseInsensitive) == 0 ? kMasked : value;
}

// Cuts at the first question mark: "save.php?id=7" gives "save.php". An address without one comes
// back whole.
QString address_before_query(const QString& uri)
{
    const qsizetype q = uri.indexOf(QLatin1Char('?'));
    return q < 0 ? uri : uri.left(q);
}

} // namespace

QImage Canvas::get_snapshot(QString session_id, QString upload_uri)
{
    log_message(QStringLiteral("[INFO] Plugin :: get snapshot"));
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared before anything is painted on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw_image(p);
    // With the text "Gate" and the time "10:15" the label becomes "Gate | 10:15". A timestamp that
    // already contains the text is left as it is, so a label set by an earlier snapshot does not
    // get the prefix twice.
    QString label = timestamp;
    if (overlay_text.isEmpty())
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot :: overlay base is timestamp only"));
    else if (!label.contains(overlay_text))
        label = overlay_text + QStringLiteral(" | ") + timestamp;
    // Shown until the next frame replaces the time.
    set_timestamp(label);
    // The band is not passed the label, so set_timestamp has to run before it.
    draw_snapshot_band(p, width());
    // The painter must let go of the image here, because the crop below assigns a new image to the
    // same variable.
    p.end();

    if (aspect_ratio) {
        // Takes the margins off both sides: an 800x600 view with x0 = 0 and y0 = 75 leaves
        // 800x450. If the margins leave nothing, the uncropped picture is kept.
        const QRect crop = QRect(x0, y0, width() - 2 * x0, height() - 2 * y0) & image.rect();
        if (!crop.isEmpty())
            image = image.copy(crop);
    }

    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        const qsizetype q = upload_uri.indexOf(QLatin1Char('?'));
        QHash<QString, QString> fields;
        if (q >= 0 && q < upload_uri.size() - 1) {
            for (const QString& item : upload_uri.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
                const qsizetype eq = item.indexOf(QLatin1Char('='));
                // Skips items with no equals sign or with an empty name. The split is at the first
                // sign, so "a=b=c" gives the name "a" and the value "b=c"; a repeated name keeps
                // its last value.
                if (eq <= 0)
                    continue;
                const QString name = item.left(eq);
                const QString value = item.mid(eq + 1);
                log_message(QStringLiteral("[INFO] Plugin :: get snapshot :: send image params :: ") + name
                            + QStringLiteral(" + ") + loggable(name, value));
                fields.insert(name, value);
            }
        }
        uploadImage_multipart(image.copy(), fields, address_before_query(upload_uri), session_id);
    }
    return image;
}

// Returns a null image when there is no frame to show, and get_snapshot_full then stops before
// labelling or uploading.
QImage Canvas::full_resolution_picture()
{
    // The player's engine keeps the decoded frame of the picture on screen;
    // without it, the pictures come at their decoded size and the one on
    // screen is the full-resolution frame.
    if (player_mode && full_picture_source) {
        QImage full = full_picture_source();
        if (full.isNull())
            log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: no frame currently displayed"));
        return full;
    }
    if (player_mode) {
        // The lock covers both the index and the buffer it selects, and is held until the
        // conversion has produced the image to return.
        QMutexLocker lock(&display_mutex);
        const QImage& shown = display_buffer[display_index];
        if (!shown.isNull())
            return shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: no frame currently displayed"));
        return QImage();
    }
    if (!display_thread) {
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: display thread is null"));
        return QImage();
    }
    // copy_last_frame fills a frame that must already exist, so an empty one is allocated first; a
    // negative result means there is no picture yet.
    AVFramePtr frame(av_frame_alloc());
    if (!frame) {
        log_message(QStringLiteral("[ERROR] Plugin :: get snapshot full :: av_frame_alloc failed"));
        return QImage();
    }
    if (display_thread->copy_last_frame(frame.get()) < 0) {
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: no frame currently displayed"));
        return QImage();
    }
    const int w = frame->width;
    const int h = frame->height;
    // Size and first data plane are checked before the scaler is handed the frame.
    if (w < 1 || h < 1 || !frame->data[0]) {
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: invalid yuv frame"));
        return QImage();
    }
    const QImage image = ZeScaler::full_size_image(frame.get(), stream_id);
    if (image.isNull())
        log_message(QStringLiteral("[ERROR] Plugin :: get snapshot full :: scale_frame failed"));
    return image;
}

// Draws the label straight onto the picture and, unlike get_snapshot, does not call set_timestamp,
// so the view's own text is unchanged.
QImage Canvas::get_snapshot_full(QString session_id, QString upload_uri)
{
    log_message(QStringLiteral("[INFO] Plugin :: get snapshot full :: ") + overlay_text);
    QImage image = full_resolution_picture();
    if (image.isNull())
        return image;

    QString label = timestamp;
    if (overlay_text.isEmpty())
        log_message(QStringLiteral("[WARN] Plugin :: get snapshot full :: overlay base is timestamp only"));
    else if (!label.contains(overlay_text))
        label = overlay_text + QStringLiteral(" | ") + timestamp;
    log_message(QStringLiteral("[INFO] Plugin :: get snapshot full :: define overlay :: ") + label
                + QStringLiteral(" :: size=") + QString::number(image.width()) + QLatin1Char('x')
                + QString::number(image.height()));
    {
        // The inner block ends the painter before the image is copied for the upload and returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f = p.font();
        f.setPointSize(20);
        p.setFont(f);
        const int fh = QFontMetrics(f).height();
        // The band's height follows the font: a line height of 30 gives 36 rows. Its alpha of 110
        // out of 255 lets the picture show through.
        p.fillRect(QRect(0, 0, image.width(), fh + 6), QColor(0, 0, 0, 110));
        p.setPen(Qt::white);
        p.drawText(QRect(2, 0, image.width() - 4, fh + 6), Qt::AlignLeft | Qt::AlignVCenter, label);
    }

    if (!session_id.isEmpty() && !upload_uri.isEmpty()) {
        const qsizetype q = upload_uri.indexOf(QLatin1Char('?'));
        const QString query = q < 0 ? upload_uri : upload_uri.mid(q + 1);
        QHash<QString, QString> fields;
        for (const QString& item : query.split(QLatin1Char('&'))) {
            const QStringList parts = item.split(QLatin1Char('='));
            // An item without an equals sign splits into a single part and is skipped, as is the
            // empty item in "a=1&&b=2".
            if (parts.size() < 2)
                continue;
            log_message(QStringLiteral("[INFO] Plugin :: get snapshot full :: send image params :: ") + parts[0]
                        + QStringLiteral(" + ") + loggable(parts[0], parts[1]));
            fields.insert(parts[0], parts[1]);
        }
        uploadImage_multipart(image.copy(), fields, address_before_query(upload_uri), session_id);
    }
    return image;
}

// Encodes, builds the form, starts the post and returns without waiting. The fields are taken by
// value, so adding the session id does not change the caller's table.
void Canvas::uploadImage_multipart(QImage image, QHash<QString, QString> fields, QString url, QString session_id)
{
    log_message(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: upload_url ") + log_url(url));
    log_message(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: session id ") + kMasked);

    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // A failed encoding ends the upload before any request is made.
        if (!image.save(&buffer, "JPG")) {
            log_message(QStringLiteral("[ERROR] Plugin :: Failed to convert to JPEG"));
            return;
        }
    }

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("Cookie", "PHPSESSID=" + session_id.toUtf8());

    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart picture;
    picture.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpg"));
    picture.setHeader(QNetworkRequest::ContentDispositionHeader,
                      QStringLiteral("form-data; name=\"image\"; filename=\"test.jpg\";"));
    picture.setBody(jpeg);
    body->append(picture);

    // Inserted last, so the session id passed in replaces a query item of exactly that name. It
    // travels both here and in the cookie.
    fields.insert(kSessionField, session_id);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        log_message(QStringLiteral("[INFO] Plugin :: headers value ") + it.key() + QStringLiteral(" - ")
                    + loggable(it.key(), it.value()));
        QHttpPart field;
        field.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"") + it.key() + QLatin1Char('"'));
        field.setBody(it.value().toLatin1());
        body->append(field);
    }

    // The upload outlives the view that took the picture; the manager and
    // the reply go once the server has answered.
    auto* manager = new NetworkAccessManager(QCoreApplication::instance());
    QNetworkReply* reply = manager->post(request, body);
    // post does not take ownership of the body, which must stay alive while it is being sent; as
    // the reply's child it is deleted along with it.
    body->setParent(reply);
    // The handler captures the reply and the manager but not the view, so it can run after the
    // view has gone.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Success needs both no network error and a status from 200 to 299. If no HTTP answer
        // came, the attribute is missing and the status is logged as 0.
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
            log_message(QStringLiteral("[INFO] Plugin :: uploadImage_multipart :: done :: status ")
                        + QString::number(status));
        else
            log_message(QStringLiteral("[ERROR] Plugin :: uploadImage_multipart :: failed :: status ")
                        + QString::number(status) + QStringLiteral(" :: ") + reply->errorString());
        // Deletion is deferred because the reply is still emitting the signal that runs this
        // handler.
        reply->deleteLater();
        manager->deleteLater();
    });
}
