#include "ptz/OnvifReplyReader.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

bool in_schema(const QXmlStreamReader& xml)
{
    return xml.namespaceUri().contains(QLatin1String("ver10/schema"));
}

bool named(const QXmlStreamReader& xml, const char* name)
{
    return xml.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

OnvifReplyReader::VideoSources OnvifReplyReader::videoSources(const QString& reply)
{
    VideoSources result;
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!named(xml, "VideoSources") && !named(xml, "VideoSource"))
            continue;
        const QString token = xml.attributes().value(QLatin1String("token")).toString().trimmed();
        if (!token.isEmpty() && !result.tokens.contains(token))
            result.tokens.append(token);
    }
    if (xml.hasError()) {
        result.error = xml.errorString();
        result.tokens.clear();
    }
    return result;
}

OnvifReplyReader::FocusMoveOptions OnvifReplyReader::focusMoveOptions(const QString& reply)
{
    FocusMoveOptions result;
    bool in_relative = false;
    bool in_distance = false;
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (named(xml, "Relative") && in_schema(xml)) {
                in_relative = true;
            } else if (in_relative && named(xml, "Distance") && in_schema(xml)) {
                in_distance = true;
            } else if (in_relative && in_distance && (named(xml, "Min") || named(xml, "Max"))) {
                const bool is_min = named(xml, "Min");
                bool ok = false;
                const double value = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toDouble(&ok);
                if (ok)
                    (is_min ? result.min : result.max) = value;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (named(xml, "Distance") && in_schema(xml))
                in_distance = false;
            else if (named(xml, "Relative") && in_schema(xml))
                in_relative = false;
        }
    }
    if (xml.hasError()) {
        result.error = xml.errorString();
        result.min.reset();
        result.max.reset();
    }
    return result;
}

QString OnvifReplyReader::zoomPositionText(const QString& reply)
{
    static const QRegularExpression zoom(QStringLiteral("<(?:\\w+:)?Zoom\\b[^>]*\\bx=\"([^\"]+)\""));
    const QRegularExpressionMatch match = zoom.match(reply);
    return match.hasMatch() ? match.captured(1) : QString();
}
