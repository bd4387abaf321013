#include "ptz/DomParser.h"

#include "app/Log.h"
#include "ptz/LibXmlHandles.h"

#include <QPair>
#include <libxml/parser.h>
#include <mutex>

namespace {

// recover, no error or warning reports, no blank text nodes, no network
constexpr int parse_options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS
    | XML_PARSE_NONET;
static_assert(parse_options == 2401);

const QString onvif_root = QStringLiteral("http://www.onvif.org");

XmlDocPtr parse(const QString& reply)
{
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    const QByteArray utf8 = reply.toUtf8();
    XmlDocPtr doc(xmlReadMemory(utf8.constData(), int(utf8.size()), "onvif.xml", nullptr, parse_options));
    if (doc && !xmlDocGetRootElement(doc.get()))
        doc.reset();  // recovered from nothing: not a document
    return doc;
}

// The nodes an expression finds from a context node (the document when null);
// a result counts only as a node set with at least one node.
QList<xmlNode*> query(xmlDoc* doc, xmlNode* from, const char* expression)
{
    QList<xmlNode*> nodes;
    if (!doc)
        return nodes;
    XmlXPathContextPtr context(xmlXPathNewContext(doc));
    if (!context)
        return nodes;
    XmlXPathObjectPtr result(from ? xmlXPathNodeEval(from, BAD_CAST expression, context.get())
                                  : xmlXPathEvalExpression(BAD_CAST expression, context.get()));
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        nodes.append(result->nodesetval->nodeTab[i]);
    return nodes;
}

xmlNode* first(xmlDoc* doc, xmlNode* from, const QString& expression)
{
    const QByteArray e = expression.toUtf8();
    const QList<xmlNode*> nodes = query(doc, from, e.constData());
    return nodes.isEmpty() ? nullptr : nodes.first();
}

QString text_of(xmlNode* node)
{
    if (!node)
        return QString();
    XmlCharPtr content(xmlNodeGetContent(node));
    return content ? QString::fromUtf8(reinterpret_cast<const char*>(content.get())).trimmed() : QString();
}

QString attribute(xmlNode* node, const char* name)
{
    if (!node)
        return QString();
    XmlCharPtr value(xmlGetProp(node, BAD_CAST name));
    return value ? QString::fromUtf8(reinterpret_cast<const char*>(value.get())).trimmed() : QString();
}

QString text_at(xmlDoc* doc, xmlNode* from, const QString& expression)
{
    return text_of(first(doc, from, expression));
}

QString local(const char* name)
{
    return QStringLiteral("*[local-name()='") + QLatin1String(name) + QStringLiteral("']");
}

float number(const QString& text)
{
    return text.toFloat();  // locale-independent; 0 when not a number
}

// Reads the Min and Max below a space's XRange or YRange into range.
void read_range(xmlDoc* doc, xmlNode* space, const char* range_name, OnvifRange& range)
{
    const QString base = QStringLiteral("descendant::") + local(range_name);
    const QString min = text_at(doc, space, base + QStringLiteral("/") + local("Min"));
    const QString max = text_at(doc, space, base + QStringLiteral("/") + local("Max"));
    if (min.isEmpty() && max.isEmpty())
        return;
    const QStringList parts = (min + QLatin1Char(';') + max).split(QLatin1Char(';'));
    if (parts.size() < 2)
        return;
    range.min = number(parts.at(0));
    range.max = number(parts.at(1));
}

} // namespace

DomParser::DomParser()
    : m_record(std::make_unique<Onvif_ptz>())
{
}

DomParser::~DomParser() = default;

QMap<QString, QString> DomParser::getServices(const QString& reply)
{
    m_service_addresses.clear();
    XmlDocPtr doc = parse(reply);
    for (xmlNode* service : query(doc.get(), nullptr, "//*[local-name()='Service']")) {
        const QString ns = text_at(doc.get(), service, QStringLiteral("descendant::") + local("Namespace"));
        const QString address = text_at(doc.get(), service, QStringLiteral("descendant::") + local("XAddr"));
        if (!ns.isEmpty() && !address.isEmpty())
            m_service_addresses.insert(ns, address);
    }
    return m_service_addresses;
}

QMap<QString, QString> DomParser::getCapabilities(const QString& reply)
{
    static const QList<QPair<const char*, QStringList>> categories = {
        {"Device", {QStringLiteral("/ver10/device/wsdl")}},
        {"Media", {QStringLiteral("/ver10/media/wsdl")}},
        {"Media2", {QStringLiteral("/ver20/media/wsdl")}},
        {"PTZ", {QStringLiteral("/ver20/ptz/wsdl")}},
        {"Events", {QStringLiteral("/ver10/events/wsdl")}},
        {"Imaging", {QStringLiteral("/ver20/imaging/wsdl"), QStringLiteral("/ver10/imaging/wsdl")}},
        {"DeviceIO", {QStringLiteral("/ver10/deviceIO/wsdl")}},
    };
    m_service_addresses.clear();
    XmlDocPtr doc = parse(reply);
    if (!doc)
        return m_service_addresses;
    for (const auto& [category, paths] : categories) {
        const QString address = text_at(doc.get(), nullptr,
                                        QStringLiteral("//") + local("Capabilities") + QStringLiteral("//")
                                            + local(category) + QStringLiteral("//") + local("XAddr"));
        if (address.isEmpty())
            continue;
        for (const QString& path : paths)
            m_service_addresses.insert(onvif_root + path, address);
    }
    return m_service_addresses;
}

QString DomParser::getSystemDateAndTime(const QString& reply)
{
    XmlDocPtr doc = parse(reply);
    if (!doc)
        return QString();
    auto field = [&doc](const char* group, const char* name) {
        return text_at(doc.get(), nullptr,
                       QStringLiteral("//") + local("UTCDateTime") + QStringLiteral("//") + local(group)
                           + QStringLiteral("//") + local(name));
    };
    const QString year = field("Date", "Year");
    const QString month = field("Date", "Month");
    const QString day = field("Date", "Day");
    const QString hour = field("Time", "Hour");
    const QString minute = field("Time", "Minute");
    const QString second = field("Time", "Second");
    if (year.isEmpty() || month.isEmpty() || day.isEmpty() || hour.isEmpty() || minute.isEmpty() || second.isEmpty())
        return QString();
    const QChar zero(QLatin1Char('0'));
    return year + QLatin1Char('-') + month.rightJustified(2, zero) + QLatin1Char('-') + day.rightJustified(2, zero)
        + QLatin1Char('T') + hour.rightJustified(2, zero) + QLatin1Char(':') + minute.rightJustified(2, zero)
        + QLatin1Char(':') + second.rightJustified(2, zero) + QLatin1Char('Z');
}

Onvif_ptz* DomParser::getProfiles(const QString& reply)
{
    m_encoder_tokens.clear();
    m_video_source_tokens.clear();
    m_record = std::make_unique<Onvif_ptz>();
    XmlDocPtr doc = parse(reply);
    if (!doc)
        return m_record.get();
    xmlDoc* d = doc.get();
    for (xmlNode* profile : query(d, nullptr, "//*[local-name()='Profiles' or local-name()='Profile']")) {
        QString token = attribute(profile, "token");
        if (token.isEmpty())
            token = text_at(d, profile, QStringLiteral("descendant::*[local-name()='Token' or local-name()='ProfileToken']"));
        if (token.isEmpty())
            continue;
        m_record->addProfileToken(token);

        const QString encoder = attribute(first(d, profile, QStringLiteral("descendant::") + local("VideoEncoderConfiguration")), "token");
        if (!encoder.isEmpty())
            m_encoder_tokens.insert(token, encoder);

        QString source = text_at(d, profile, QStringLiteral("descendant::") + local("VideoSourceConfiguration")
                                                 + QStringLiteral("//") + local("SourceToken"));
        if (source.isEmpty())
            source = text_at(d, profile, QStringLiteral("descendant::") + local("VideoSourceToken"));
        if (source.isEmpty())
            source = text_at(d, profile, QStringLiteral("descendant::") + local("VideoSourceConfiguration")
                                             + QStringLiteral("//") + local("InputToken"));
        if (source.isEmpty())
            source = attribute(first(d, profile, QStringLiteral("descendant::") + local("VideoSource")), "token");
        if (!source.isEmpty())
            m_video_source_tokens.insert(token, source);

        QString node = text_at(d, profile, QStringLiteral("descendant::") + local("PTZConfiguration")
                                               + QStringLiteral("//") + local("NodeToken"));
        if (node.isEmpty())
            node = attribute(first(d, profile, QStringLiteral("descendant::") + local("PTZConfiguration")), "token");
        if (!node.isEmpty())
            m_record->addNodeToken(node);
    }
    log_message(QStringLiteral("[DEBUG] DomParser::getProfiles :: profiles count = ")
                + QString::number(m_record->profileTokens().size()));
    log_message(QStringLiteral("[DEBUG] DomParser::getProfiles :: node count = ")
                + QString::number(m_record->nodeTokens().size()));
    log_message(QStringLiteral("[DEBUG] DomParser::getProfiles :: source-token map count = ")
                + QString::number(m_video_source_tokens.size()));
    return m_record.get();
}

Onvif_ptz* DomParser::getNodes(const QString& reply)
{
    struct Space {
        const char* name;
        void (Onvif_ptz::*flag)(bool);
        OnvifRange (Onvif_ptz::*get_x)() const;
        void (Onvif_ptz::*set_x)(OnvifRange);
        OnvifRange (Onvif_ptz::*get_y)() const;
        void (Onvif_ptz::*set_y)(OnvifRange);
    };
    static const Space spaces[] = {
        {"ContinuousPanTiltVelocitySpace", &Onvif_ptz::setHasContinuousSpace, &Onvif_ptz::continuousPanRange,
         &Onvif_ptz::setContinuousPanRange, &Onvif_ptz::continuousTiltRange, &Onvif_ptz::setContinuousTiltRange},
        {"ContinuousZoomVelocitySpace", &Onvif_ptz::setHasContinuousSpace, &Onvif_ptz::continuousZoomRange,
         &Onvif_ptz::setContinuousZoomRange, nullptr, nullptr},
        {"RelativePanTiltTranslationSpace", &Onvif_ptz::setHasRelativeSpace, &Onvif_ptz::relativePanRange,
         &Onvif_ptz::setRelativePanRange, &Onvif_ptz::relativeTiltRange, &Onvif_ptz::setRelativeTiltRange},
        {"RelativeZoomTranslationSpace", &Onvif_ptz::setHasRelativeSpace, &Onvif_ptz::relativeZoomRange,
         &Onvif_ptz::setRelativeZoomRange, nullptr, nullptr},
        {"AbsolutePanTiltPositionSpace", &Onvif_ptz::setHasAbsoluteSpace, &Onvif_ptz::absolutePanRange,
         &Onvif_ptz::setAbsolutePanRange, &Onvif_ptz::absoluteTiltRange, &Onvif_ptz::setAbsoluteTiltRange},
        {"AbsoluteZoomPositionSpace", &Onvif_ptz::setHasAbsoluteSpace, &Onvif_ptz::absoluteZoomRange,
         &Onvif_ptz::setAbsoluteZoomRange, nullptr, nullptr},
    };
    XmlDocPtr doc = parse(reply);
    xmlDoc* d = doc.get();
    xmlNode* supported = first(d, nullptr, QStringLiteral("//") + local("SupportedPTZSpaces"));
    if (!supported)
        return m_record.get();
    Onvif_ptz* r = m_record.get();
    for (const Space& s : spaces) {
        xmlNode* space = first(d, supported, QStringLiteral("descendant::") + local(s.name));
        if (!space)
            continue;
        if (xmlNode* uri = first(d, space, QStringLiteral("descendant::") + local("URI"))) {
            const QString text = text_of(uri);
            if (!text.contains(QLatin1String("VelocityGenericSpace"), Qt::CaseInsensitive)
                && !text.contains(QLatin1String("TranslationGenericSpace"), Qt::CaseInsensitive)
                && !text.contains(QLatin1String("PositionGenericSpace"), Qt::CaseInsensitive))
                continue;
        }
        (r->*s.flag)(true);
        OnvifRange x = (r->*s.get_x)();
        read_range(d, space, "XRange", x);
        (r->*s.set_x)(x);
        if (s.get_y) {
            OnvifRange y = (r->*s.get_y)();
            read_range(d, space, "YRange", y);
            (r->*s.set_y)(y);
        }
    }
    return r;
}

Onvif_ptz* DomParser::getPresets(const QString& reply)
{
    XmlDocPtr doc = parse(reply);
    if (!doc)
        return m_record.get();
    const QList<xmlNode*> nodes = query(doc.get(), nullptr, "//*[local-name()='Preset']");
    if (nodes.isEmpty() && query(doc.get(), nullptr, "//*[local-name()='GetPresetsResponse']").isEmpty())
        return m_record.get();  // no list (a fault, say): the one known stays
    QList<QPair<QString, QString>> presets;
    QStringList seen;
    for (xmlNode* preset : nodes) {
        const QString token = attribute(preset, "token");
        if (token.isEmpty() || seen.contains(token))
            continue;
        const QString name = text_at(doc.get(), preset, QStringLiteral("descendant::") + local("Name"));
        if (name.contains(QLatin1String("Preset"), Qt::CaseInsensitive))
            continue;
        presets.append({token, name});
        seen.append(token);
    }
    m_record->setPresets(presets);
    return m_record.get();
}

Onvif_ptz* DomParser::getStatus(const QString& reply)
{
    XmlDocPtr doc = parse(reply);
    if (!doc)
        return m_record.get();
    const QString position = QStringLiteral("//") + local("PTZStatus") + QStringLiteral("//") + local("Position")
        + QStringLiteral("//");
    if (xmlNode* pan_tilt = first(doc.get(), nullptr, position + local("PanTilt"))) {
        const QString x = attribute(pan_tilt, "x");
        const QString y = attribute(pan_tilt, "y");
        if (!x.isEmpty())
            m_record->setPanPosition(number(x));
        if (!y.isEmpty())
            m_record->setTiltPosition(number(y));
    }
    if (xmlNode* zoom = first(doc.get(), nullptr, position + local("Zoom"))) {
        const QString x = attribute(zoom, "x");
        if (!x.isEmpty())
            m_record->setZoomPosition(number(x));
    }
    return m_record.get();
}
