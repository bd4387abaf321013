/*
 * Plays an ONVIF camera for client tests: it checks the envelope, action and security token of
 * each SOAP request and builds XML replies from the settings in m_camera. A request enters through
 * answer(), which records it as a Call, deals with faults and overrides, and hands the rest to
 * answer_call(). Replies are trees of Element, wrapped in an envelope by reply() or fault().
 * m_mutex guards the calls, problems, nonces, overrides and presets, which answer() shares with
 * the accessors. start() also opens a decoy server on the advertised host, so that requests sent
 * there can be counted.
 */
#include "support/FakeOnvifCamera.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>

namespace {

const QString soap12_ns = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString soap11_ns = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString wsse_ns =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString wsu_ns =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString digest_type =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
const QString device_ns = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString media1_ns = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString media2_ns = QStringLiteral("http://www.onvif.org/ver20/media/wsdl");
const QString ptz_ns = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");
const QString imaging_ns = QStringLiteral("http://www.onvif.org/ver20/imaging/wsdl");
// Used just as text in the GetServices list. No reply element lives in this namespace, so it has
// no entry in the prefix table.
const QString events_ns = QStringLiteral("http://www.onvif.org/ver10/events/wsdl");
const QString schema_ns = QStringLiteral("http://www.onvif.org/ver10/schema");
const QString error_ns = QStringLiteral("http://www.onvif.org/ver10/error");
// Common start of the coordinate space URIs; the callers append the rest, such as
// "PanTiltSpaces/PositionGenericSpace", so the final slash must stay.
const QString spaces = QStringLiteral("http://www.onvif.org/ver10/tptz/");

// Prefix of each namespace in a reply, and the namespace of each prefix.
const QList<QPair<QString, QString>> prefixes = {
    {QStringLiteral("env"), soap12_ns}, {QStringLiteral("tds"), device_ns}, {QStringLiteral("trt"), media1_ns},
    {QStringLiteral("tr2"), media2_ns}, {QStringLiteral("tptz"), ptz_ns}, {QStringLiteral("timg"), imaging_ns},
    {QStringLiteral("tt"), schema_ns},  {QStringLiteral("ter"), error_ns},
};

// A linear search of the prefix table. An unknown or empty prefix gives an empty string, which
// write() would then treat as "no namespace", so a new prefix must be added to the table before an
// Element uses it.
QString ns_of(const QString& prefix)
{
    for (const auto& [p, ns] : prefixes) {
        if (p == prefix)
            return ns;
    }
    return QString();
}

// Which service answers which operations, in which namespace.
struct ServiceOps {
    // The last part of the service's path, after "/onvif/"; answer() compares it with
    // Call::service.
    const char* service;
    QString ns;
    QStringList operations;
};

// Decides what counts as a misdirected request: answer() records a problem when an operation
// reaches a service whose row lacks it, or carries another namespace than the row's. One name may
// stand in several rows, as GetProfiles and Stop do, so the service has to be looked at as well as
// the name. The table is static because answer() keeps a pointer to a row.
const QList<ServiceOps>& service_table()
{
    static const QList<ServiceOps> table = {
        {"device_service", device_ns,
         {"GetSystemDateAndTime", "GetServices", "GetCapabilities", "GetDeviceInformation", "GetScopes"}},
        {"media_service", media1_ns, {"GetProfiles", "GetVideoSources"}},
        {"media2_service", media2_ns, {"GetProfiles"}},
        {"ptz_service", ptz_ns,
         {"GetNode", "GetNodes", "GetPresets", "GetStatus", "RelativeMove", "ContinuousMove", "AbsoluteMove", "Stop",
          "GotoPreset", "SetPreset", "RemovePreset"}},
        {"imaging_service", imaging_ns,
         {"SetImagingSettings", "Move", "Stop", "GetImagingSettings", "GetMoveOptions"}},
    };
    return table;
}

QString escaped(const QString& text)
{
    // toHtmlEscaped() covers the angle brackets, the ampersand and the double quote; the
    // apostrophe is added here. It has to come second, or the ampersand of its own entity would be
    // escaped again.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;"));
}

QString number(double v)
{
    // Six significant digits in the shortest form: 1.0 is written "1" and 0.1 is written "0.1",
    // without the tail of digits a double can carry.
    return QString::number(v, 'g', 6);
}

} // namespace

// A reply element: prefix of its namespace, name, attributes, text, children.
struct FakeOnvifCamera::Element {
    // Has to be in the prefix table. When empty, the element is written without a prefix and its
    // children are compared with the namespace of the element above it.
    QString prefix;
    QString name;
    // Written in the order they were added. Names go out as they stand, so a name with a prefix,
    // such as "xml:lang", is given whole; values are escaped.
    QList<QPair<QString, QString>> attributes;
    // Comes before the children when an element has both.
    QString text;
    QList<Element> children;

    Element(QString p, QString n, QString t = QString())
        : prefix(std::move(p)), name(std::move(n)), text(std::move(t))
    {
    }
    Element& attr(const QString& n, const QString& v)
    {
        attributes.append({n, v});
        return *this;
    }
    // Stores a copy of e, so e must be complete before it is added: a child or attribute given to
    // e afterwards does not reach this tree. Returning this element lets calls be chained into
    // siblings.
    Element& add(const Element& e)
    {
        children.append(e);
        return *this;
    }
    // Returns the parent and not the new leaf, so a chained attr() lands on the parent. A leaf
    // that needs attributes is built as an Element of its own and passed to the other add().
    Element& add(const QString& p, const QString& n, const QString& t)
    {
        children.append(Element(p, n, t));
        return *this;
    }

    // Usual prefixes declared on the root; with ns2, every element is ns2
    // and declares it where its namespace changes.
    void write(QString& out, bool ns2, const QString& parent_ns, bool root) const
    {
        // With ns2, the prefix only selects the namespace and the written name is "ns2:" plus the
        // local name. A GetStatusResponse is then ns2 bound to the PTZ namespace and its Position
        // child ns2 bound to the schema namespace, which makes a client that matches on fixed
        // prefixes fail.
        const QString ns = ns_of(prefix);
        const QString qname = prefix.isEmpty() ? name : (ns2 ? QStringLiteral("ns2") : prefix) + QLatin1Char(':') + name;
        out += QLatin1Char('<') + qname;
        if (root) {
            // Even with ns2, "env" and "ter" are declared, because fault codes are qualified names
            // inside text, such as "env:Sender" and "ter:NotAuthorized". Without the declarations
            // those values would refer to unbound prefixes.
            for (const auto& [p, uri] : prefixes) {
                if (!ns2 || p == QLatin1String("env") || p == QLatin1String("ter"))
                    out += QStringLiteral(" xmlns:") + p + QStringLiteral("=\"") + uri + QLatin1Char('"');
            }
        }
        // A declaration holds for the element and what is inside it, so a child in the same
        // namespace needs none: Body inherits the one on Envelope. The root is called with an
        // empty parent_ns, so it declares its own.
        if (ns2 && !prefix.isEmpty() && ns != parent_ns)
            out += QStringLiteral(" xmlns:ns2=\"") + ns + QLatin1Char('"');
        for (const auto& [n, v] : attributes)
            out += QLatin1Char(' ') + n + QStringLiteral("=\"") + escaped(v) + QLatin1Char('"');
        if (text.isEmpty() && children.isEmpty()) {
            out += QStringLiteral("/>");
            return;
        }
        out += QLatin1Char('>') + escaped(text);
        // Passes down the namespace now bound to ns2. An element without a prefix binds nothing,
        // so its children get the binding it received.
        for (const Element& child : children)
            child.write(out, ns2, prefix.isEmpty() ? parent_ns : ns, false);
        out += QStringLiteral("</") + qname + QLatin1Char('>');
    }
};

FakeOnvifCamera::FakeOnvifCamera()
    : FakeOnvifCamera(Camera())
{
}

FakeOnvifCamera::FakeOnvifCamera(const Camera& camera, const Options& options)
    : FakeCamera(options)
    , m_camera(camera)
{
    // The offset gets its own member so that set_clock_offset() can change the clock later;
    // camera_clock() reads this copy and not the one in m_camera.
    m_clock_offset_s.store(camera.clock_offset_s);
}

FakeOnvifCamera::~FakeOnvifCamera()
{
    // Stopped here, before this class's members go away, since answer() uses them. The decoy
    // exists only once start() has succeeded.
    stop();
    if (m_decoy)
        m_decoy->stop();
}

// Brings up the camera and the decoy on the same port number, or reports false. The order is
// fixed: the decoy's port is known only when the camera has started, because with port 0 the
// number is chosen at that moment.
bool FakeOnvifCamera::start()
{
    // A later start() reuses the decoy, which was made for the port the camera had at the first
    // start.
    if (m_decoy) {
        if (!FakeCamera::start())
            return false;
        return m_decoy->start();
    }
    // The advertised address needs the camera's port too; another process
    // may hold that port there, so try other ports until both are free.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!FakeCamera::start())
            return false;
        auto decoy = std::make_unique<FixtureServer>(FixtureServer::Options::on(m_camera.advertised_host, server().port()));
        // Any method and any path below "/" gets the 404 page, so a client that follows the
        // advertised address receives an answer, and decoy_requests() shows that it went there.
        decoy->route(QStringLiteral("*"), QStringLiteral("/"), not_found_page(), FixtureServer::Match::Prefix);
        if (decoy->start()) {
            // Stored only after a successful start, so a set m_decoy means that a port pair was
            // found and the branch at the top may rely on it.
            m_decoy = std::move(decoy);
            return true;
        }
        FakeCamera::stop();
        if (options().port != 0)
            return false;  // a port the test chose stays
        // Gives up the port that was taken on the advertised host, so that the next round can get
        // another one. This comes after stop() and only when the test left the choice open.
        server().release_port();
    }
    // Reached after 20 rounds without a common port, with the camera stopped.
    return false;
}

// Hands out a copy taken under the lock. operations(), calls_of() and wait_for_calls() all go
// through it, so they loop over a snapshot while answer() may go on appending.
QList<FakeOnvifCamera::Call> FakeOnvifCamera::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// In order of arrival, refused requests included. A request without a readable operation adds an
// empty name, so the length equals the number of recorded calls.
QStringList FakeOnvifCamera::operations() const
{
    QStringList names;
    for (const Call& call : calls())
        names.append(call.operation);
    return names;
}

// Compares the name alone: asking for "GetProfiles" returns the calls to both media services, and
// "Stop" those to PTZ and imaging. Call::service tells them apart.
QList<FakeOnvifCamera::Call> FakeOnvifCamera::calls_of(const QString& operation) const
{
    QList<Call> list;
    for (const Call& call : calls()) {
        if (call.operation == operation)
            list.append(call);
    }
    return list;
}

// Compares n with the total recorded, not with the calls since the wait began: with 3 calls
// recorded, pass 4 to wait for one more. A call is recorded before its reply is made, so true
// means the request was read, not that the client has its answer.
bool FakeOnvifCamera::wait_for_calls(int n, int timeout_ms) const
{
    return QTest::qWaitFor([this, n] { return calls().size() >= n; }, timeout_ms);
}

QStringList FakeOnvifCamera::problems() const
{
    QMutexLocker lock(&m_mutex);
    return m_problems;
}

// Counts the NotAuthorized faults sent, not the bad tokens seen. A bad token on an operation that
// needs none, or on one answered by an override, is left out; Call::authorised shows those.
int FakeOnvifCamera::auth_failures() const
{
    QMutexLocker lock(&m_mutex);
    return m_auth_failures;
}

int FakeOnvifCamera::decoy_requests() const
{
    return m_decoy ? m_decoy->request_count() : 0;
}

// The operation may be plain, "GetProfiles", or tied to one service, "media2_service/GetProfiles";
// the longer form wins when both are set. A second call for the same key replaces the first. The
// override takes effect only for a well-formed request to a service the camera has, but it does so
// before the token is judged.
void FakeOnvifCamera::set_reply(const QString& operation, const FixtureReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_overrides.insert(operation, reply);
}

void FakeOnvifCamera::set_clock_offset(qint64 seconds)
{
    m_clock_offset_s.store(seconds);
}

// Reflects the SetPreset and RemovePreset requests answered so far, as pairs of token and name.
QList<QPair<QString, QString>> FakeOnvifCamera::presets() const
{
    QMutexLocker lock(&m_mutex);
    return m_camera.presets;
}

// Host time in UTC moved by the offset. It takes no lock, and it is called from answer() while
// m_mutex is held, so a QMutexLocker added here would try to take the mutex a second time.
QDateTime FakeOnvifCamera::camera_clock() const
{
    return QDateTime::currentDateTimeUtc().addSecs(m_clock_offset_s.load());
}

FixtureReply FakeOnvifCamera::empty_reply()
{
    return FixtureReply::text(QByteArray(), 200, "application/soap+xml; charset=utf-8");
}

// Being static, it knows no camera settings: it always writes SOAP 1.2 with the usual prefixes,
// where fault() follows the ns2 and soap11_faults settings. It suits set_reply(). Both codes must
// carry a prefix from the table, such as "env:Receiver", since they are written as text.
FixtureReply FakeOnvifCamera::soap12_fault(const QString& code, const QString& subcode, const QString& reason)
{
    Element value(QStringLiteral("env"), QStringLiteral("Value"), code);
    Element c(QStringLiteral("env"), QStringLiteral("Code"));
    c.add(value);
    c.add(Element(QStringLiteral("env"), QStringLiteral("Subcode")).add(QStringLiteral("env"), QStringLiteral("Value"), subcode));
    Element f(QStringLiteral("env"), QStringLiteral("Fault"));
    f.add(c).add(Element(QStringLiteral("env"), QStringLiteral("Reason"))
                     .add(Element(QStringLiteral("env"), QStringLiteral("Text"), reason).attr(QStringLiteral("xml:lang"), QStringLiteral("en"))));
    Element envelope(QStringLiteral("env"), QStringLiteral("Envelope"));
    envelope.add(Element(QStringLiteral("env"), QStringLiteral("Body")).add(f));
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    envelope.write(out, false, QString(), true);
    // The SOAP 1.2 HTTP binding pairs a Receiver fault with status 500 and a Sender fault with
    // 400.
    return FixtureReply::text(out.toUtf8(), code.endsWith(QLatin1String("Receiver")) ? 500 : 400,
                              "application/soap+xml; charset=utf-8");
}

// ------------------------------------------------------------------ replies

FixtureReply FakeOnvifCamera::reply(const Element& body_child, int status) const
{
    Element envelope(QStringLiteral("env"), QStringLiteral("Envelope"));
    envelope.add(Element(QStringLiteral("env"), QStringLiteral("Body")).add(body_child));
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Writing starts with no parent namespace and root set, so the Envelope carries the
    // declarations the whole tree relies on.
    envelope.write(out, m_camera.ns2, QString(), true);
    return FixtureReply::text(out.toUtf8(), status, "application/soap+xml; charset=utf-8");
}

// The subcodes run from general to specific. SOAP 1.2 keeps them all, nested; the SOAP 1.1 form
// has room for a single code and takes the last one, so {"ter:InvalidArgVal", "ter:NoProfile"}
// becomes a faultcode of "ter:NoProfile".
FixtureReply FakeOnvifCamera::fault(const QString& code, const QStringList& subcodes, const QString& reason) const
{
    const int status = code.endsWith(QLatin1String("Receiver")) ? 500 : 400;
    if (m_camera.soap11_faults) {
        const QString faultcode = subcodes.isEmpty() ? code : subcodes.last();
        // Put together as a string because SOAP 1.1 uses another envelope namespace, absent from
        // the prefix table, and its faultcode and faultstring elements have no namespace. The ter
        // declaration is needed for the prefix in the faultcode text.
        const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"")
            + soap11_ns + QStringLiteral("\" xmlns:ter=\"") + error_ns
            + QStringLiteral("\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>") + escaped(faultcode)
            + QStringLiteral("</faultcode><faultstring>") + escaped(reason)
            + QStringLiteral("</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
        return FixtureReply::text(body.toUtf8(), status, "text/xml; charset=utf-8");
    }
    Element c(QStringLiteral("env"), QStringLiteral("Code"));
    c.add(QStringLiteral("env"), QStringLiteral("Value"), code);
    // Points at the element that takes the next Subcode. Each round appends to it and then moves
    // down to the stored copy, giving Code, Subcode, Subcode inside one another. The pointer stays
    // valid because a list is not appended to again once the pointer has moved below it.
    Element* parent = &c;
    for (const QString& subcode : subcodes) {
        Element s(QStringLiteral("env"), QStringLiteral("Subcode"));
        s.add(QStringLiteral("env"), QStringLiteral("Value"), subcode);
        parent->add(s);
        parent = &parent->children.last();
    }
    Element f(QStringLiteral("env"), QStringLiteral("Fault"));
    // The chain has to be finished by now, as add() copies c.
    f.add(c).add(Element(QStringLiteral("env"), QStringLiteral("Reason"))
                     .add(Element(QStringLiteral("env"), QStringLiteral("Text"), reason).attr(QStringLiteral("xml:lang"), QStringLiteral("en"))));
    return reply(f, status);
}

QString FakeOnvifCamera::xaddr(const QString& service) const
{
    // Uses the advertised host with the camera's own port. That address belongs to the decoy, so a
    // client that takes it literally, instead of keeping the host it was given, shows up in
    // decoy_requests().
    return protocol() + QStringLiteral("://") + m_camera.advertised_host + QLatin1Char(':') + port_text()
        + QStringLiteral("/onvif/") + service;
}

// ------------------------------------------------------------ the requests

FixtureReply FakeOnvifCamera::answer(const RecordedRequest& request)
{
    // Held until the reply is built, answer_call() included, so the nonce check and the preset
    // changes of two requests cannot mix. Code called from here must not use the locking
    // accessors, such as calls() or presets().
    QMutexLocker lock(&m_mutex);
    Call call;
    call.body = request.body;
    const QString path = request.path;
    // Drops the 7 characters of "/onvif/": "/onvif/ptz_service" gives "ptz_service". Another path
    // is kept whole, matches no service and ends at the 404 page.
    call.service = path.startsWith(QLatin1String("/onvif/")) ? path.mid(7) : path;
    const QByteArray type = request.header("Content-Type");
    // SOAP 1.2 carries the action as a parameter of Content-Type. The search text is 8 characters
    // long, hence the at + 8. Without a closing quote the rest of the header is taken; without the
    // parameter the action stays empty and is later reported as a problem.
    const qsizetype at = type.indexOf("action=\"");
    if (at >= 0) {
        const qsizetype end = type.indexOf('"', at + 8);
        call.action = QString::fromUtf8(type.mid(at + 8, end < 0 ? -1 : end - at - 8));
    }

    QString problem;
    QXmlStreamReader xml(request.body);
    QStringList stack;       // local names from the Envelope down
    // Stays -1 until the operation is found, then is 3, the stack size at Envelope, Body,
    // operation. Names from that index on are the path of a value inside the operation.
    int operation_depth = -1;
    bool in_token = false;
    QString token_field;
    QString password, password_type;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            // Checked at the root only. Parsing goes on after a wrong root, so that the call is
            // still recorded with what could be read.
            if (stack.isEmpty() && (name != QLatin1String("Envelope") || xml.namespaceUri() != soap12_ns))
                problem = QStringLiteral("not a SOAP 1.2 envelope");
            stack.append(name);
            // The test for a negative depth keeps the first child of Body as the operation;
            // another child after it does not replace the name.
            if (stack.size() == 3 && stack.at(1) == QLatin1String("Body") && operation_depth < 0) {
                call.operation = name;
                call.ns = xml.namespaceUri().toString();
                operation_depth = 3;
            } else if (operation_depth > 0 && stack.size() > operation_depth) {
                // The key is the path below the operation. For RelativeMove with Translation and
                // PanTilt inside it, an x attribute on PanTilt is stored as
                // "Translation/PanTilt@x". Prefixes are dropped, so lookups work whatever prefixes
                // the client chose.
                const QString key = stack.mid(operation_depth).join(QLatin1Char('/'));
                for (const QXmlStreamAttribute& a : xml.attributes())
                    call.values.insert(key + QLatin1Char('@') + a.name().toString(), a.value().toString());
            }
            in_token = stack.contains(QLatin1String("UsernameToken")) && stack.at(1) == QLatin1String("Header");
            // Names the token element now open, so that the text that follows is put in the right
            // field.
            token_field = in_token ? name : QString();
            // The Type is read only from a Password in the WS-Security namespace. In another
            // namespace it stays empty, and the token fails the password type check.
            if (in_token && name == QLatin1String("Password") && xml.namespaceUri() == wsse_ns)
                password_type = xml.attributes().value(QLatin1String("Type")).toString();
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            // The reader may deliver the text of one element in several pieces, so the branches
            // append. For the same reason repeated elements with the same path have their texts
            // joined. Text made only of white space never gets here, which keeps indentation out
            // of the values.
            const QString text = xml.text().toString();
            if (operation_depth > 0 && stack.size() > operation_depth)
                call.values[stack.mid(operation_depth).join(QLatin1Char('/'))] += text;
            else if (in_token && token_field == QLatin1String("Username"))
                call.username += text;
            else if (in_token && token_field == QLatin1String("Password"))
                password += text;
            else if (in_token && token_field == QLatin1String("Nonce"))
                call.nonce += text;
            else if (in_token && token_field == QLatin1String("Created"))
                call.created += text;
        } else if (token == QXmlStreamReader::EndElement) {
            stack.removeLast();
            // Text after a closed child belongs to no token field, so it must not be added to the
            // one just read.
            token_field.clear();
        }
    }
    // A parse error replaces an earlier problem, as what was read before it may be incomplete. A
    // missing operation is reported only when nothing else was wrong.
    if (xml.hasError())
        problem = QStringLiteral("malformed XML: ") + xml.errorString();
    else if (call.operation.isEmpty() && problem.isEmpty())
        problem = QStringLiteral("no operation in the Body");

    const ServiceOps* service = nullptr;
    for (const ServiceOps& s : service_table()) {
        if (call.service == QLatin1String(s.service))
            service = &s;
    }
    // A service in the table can still be switched off by the test's settings; it is then treated
    // as an address the camera does not have and gets the 404 page. device_service is always
    // there.
    const bool advertised = service
        && (call.service == QLatin1String("device_service") || (call.service == QLatin1String("media_service") && m_camera.media1)
            || (call.service == QLatin1String("media2_service") && m_camera.media2)
            || (call.service == QLatin1String("ptz_service") && m_camera.ptz)
            || (call.service == QLatin1String("imaging_service") && m_camera.imaging));
    if (problem.isEmpty() && service && advertised) {
        // For a known service, the operation and its namespace must fit the table row, and the
        // action must be the namespace, a slash and the operation name. A request to an absent
        // service skips these checks.
        if (call.ns != service->ns || !service->operations.contains(call.operation))
            problem = QStringLiteral("%1 {%2} sent to %3").arg(call.operation, call.ns, call.service);
        else if (call.action != call.ns + QLatin1Char('/') + call.operation)
            problem = QStringLiteral("action %1 for %2").arg(call.action, call.operation);
    }

    // The UsernameToken, as a camera checks it.
    const bool needs_token = call.operation != QLatin1String("GetSystemDateAndTime") || m_camera.clock_needs_auth;
    QString auth_problem;
    // A token that was sent is checked even where none is required, so Call::authorised is right
    // for GetSystemDateAndTime too. That operation is normally free because a client needs the
    // camera's time before it can date a token.
    if (!call.username.isEmpty() || needs_token) {
        const QByteArray nonce = QByteArray::fromBase64(call.nonce.toLatin1());
        // The quoted Z is plain text to the parser, so the result counts as local time; the next
        // line puts the same date and time into UTC. The pattern takes whole seconds only: a
        // Created with a fraction does not parse and is refused.
        const QDateTime created = QDateTime::fromString(call.created, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        QDateTime created_utc(created.date(), created.time(), Qt::UTC);
        // The password digest is the Base64 of SHA-1 over nonce, created and password, in that
        // order. The nonce goes in as decoded bytes, but created as the exact text received, since
        // a reformatted date would change the hash.
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        sha1.addData(nonce);
        sha1.addData(call.created.toUtf8());
        sha1.addData(options().password.toUtf8());
        // The first failing check decides. The time may differ from the camera's clock by up to
        // 300 seconds either way: with a clock offset of 400, a token dated by the host's clock is
        // 400 seconds off and refused, while one corrected by the camera's time passes.
        if (call.username != options().user)
            auth_problem = QStringLiteral("user");
        else if (password_type != digest_type)
            auth_problem = QStringLiteral("password type");
        else if (nonce.isEmpty() || m_nonces.contains(call.nonce))
            auth_problem = QStringLiteral("nonce");
        else if (!created.isValid() || std::abs(created_utc.secsTo(camera_clock())) > 300)
            auth_problem = QStringLiteral("created ") + call.created;
        else if (QString::fromLatin1(sha1.result().toBase64()) != password)
            auth_problem = QStringLiteral("digest");
        // Remembered after the check above, or each token would look like a repeat of itself. A
        // nonce counts as used even when its request was refused, so a client must make a new one
        // for a retry.
        if (!call.nonce.isEmpty())
            m_nonces.insert(call.nonce);
    }
    call.authorised = auth_problem.isEmpty();
    // Recorded before any of the returns below, so refused, malformed and misdirected requests are
    // in calls() too. The copy is taken here, so authorised has to be set first.
    m_calls.append(call);

    // Comes before the address check: a malformed body gets this fault even on a path that has no
    // service.
    if (!problem.isEmpty()) {
        m_problems.append(problem);
        return fault(QStringLiteral("env:Sender"), {QStringLiteral("ter:WellFormed")}, problem);
    }
    if (!service || !advertised)
        return not_found_page();
    // The key with the service is tried first, so a reply for one service takes precedence over
    // one for the plain operation.
    for (const QString& key : {call.service + QLatin1Char('/') + call.operation, call.operation}) {
        if (m_overrides.contains(key))
            return m_overrides.value(key);
    }
    // Comes after the overrides, so a test can set the reply of an operation without the client
    // having a valid token.
    if (!call.authorised && needs_token) {
        ++m_auth_failures;
        return fault(QStringLiteral("env:Sender"), {QStringLiteral("ter:NotAuthorized")},
                     QStringLiteral("Sender not authorized"));
    }
    return answer_call(call);
}

// On a mismatch, problem receives the fault subcode for the caller to send; on success it is left
// alone. A request without a ProfileToken is looked up as an empty value.
bool FakeOnvifCamera::check_token(const Call& call, QString* problem)
{
    if (call.values.value(QStringLiteral("ProfileToken")) != m_camera.profile_token) {
        *problem = QStringLiteral("ter:NoProfile");
        return false;
    }
    return true;
}

// Runs with m_mutex held and after the token check. The order of the branches carries meaning: an
// operation name shared by two services is settled by the service or by an earlier return, and the
// checks on the profile and the video source stand between the branches, applying to what comes
// after them.
FixtureReply FakeOnvifCamera::answer_call(const Call& call)
{
    const QString& op = call.operation;
    const Camera& c = m_camera;
    // Copies the names into the Element, so it may be given a pointer into a temporary, as the
    // branches that build a name from op do.
    const auto e = [](const char* prefix, const char* name, const QString& text = QString()) {
        return Element(QLatin1String(prefix), QLatin1String(name), text);
    };
    const auto range = [&e](const char* name, double min, double max) {
        return e("tt", name).add(e("tt", "Min", number(min))).add(e("tt", "Max", number(max)));
    };
    // An axis that is not given leaves its range out: pan and tilt spaces pass both, zoom spaces
    // pass only x.
    const auto space = [&e, &range](const char* name, const QString& uri, std::optional<QPair<double, double>> x,
                                    std::optional<QPair<double, double>> y) {
        Element s = e("tt", name);
        s.add(e("tt", "URI", spaces + uri));
        if (x)
            s.add(range("XRange", x->first, x->second));
        if (y)
            s.add(range("YRange", y->first, y->second));
        return s;
    };
    // Nests the given subcode below "ter:InvalidArgVal", and the Sender code makes the status 400.
    const auto invalid = [this](const QString& subcode, const QString& reason) {
        return fault(QStringLiteral("env:Sender"), {QStringLiteral("ter:InvalidArgVal"), subcode}, reason);
    };

    if (op == QLatin1String("GetSystemDateAndTime")) {
        // Read once, so that the UTC and local elements show the same instant even if a second
        // passes while the reply is built.
        const QDateTime now = camera_clock();
        const auto date_time = [&e, &now](const char* name) {
            return e("tt", name)
                .add(e("tt", "Time")
                         .add(e("tt", "Hour", QString::number(now.time().hour())))
                         .add(e("tt", "Minute", QString::number(now.time().minute())))
                         .add(e("tt", "Second", QString::number(now.time().second()))))
                .add(e("tt", "Date")
                         .add(e("tt", "Year", QString::number(now.date().year())))
                         .add(e("tt", "Month", QString::number(now.date().month())))
                         .add(e("tt", "Day", QString::number(now.date().day()))));
        };
        // The time zone is UTC0, so the local time equals the UTC time.
        return reply(e("tds", "GetSystemDateAndTimeResponse")
                         .add(e("tds", "SystemDateAndTime")
                                  .add(e("tt", "DateTimeType", QStringLiteral("NTP")))
                                  .add(e("tt", "DaylightSavings", QStringLiteral("false")))
                                  .add(e("tt", "TimeZone").add(e("tt", "TZ", QStringLiteral("UTC0"))))
                                  .add(date_time("UTCDateTime"))
                                  .add(date_time("LocalDateTime"))));
    }
    if (op == QLatin1String("GetServices")) {
        // Sent as a Receiver fault, hence status 500. A client can still find the services through
        // GetCapabilities, which does not depend on this setting.
        if (!c.get_services)
            return fault(QStringLiteral("env:Receiver"), {QStringLiteral("ter:ActionNotSupported")},
                         QStringLiteral("Optional Action Not Implemented"));
        Element r = e("tds", "GetServicesResponse");
        // Appends to r by reference, so the services are listed in the order of the calls below.
        // The address comes from xaddr() and so carries the advertised host.
        const auto service = [&](const QString& ns, const QString& name, int major, int minor) {
            r.add(e("tds", "Service")
                      .add(e("tds", "Namespace", ns))
                      .add(e("tds", "XAddr", xaddr(name)))
                      .add(e("tds", "Version").add(e("tt", "Major", QString::number(major))).add(e("tt", "Minor", QString::number(minor)))));
        };
        service(device_ns, QStringLiteral("device_service"), 2, 60);
        if (c.media1)
            service(media1_ns, QStringLiteral("media_service"), 2, 60);
        if (c.media2)
            service(media2_ns, QStringLiteral("media2_service"), 2, 60);
        if (c.ptz)
            service(ptz_ns, QStringLiteral("ptz_service"), 2, 60);
        if (c.imaging)
            service(imaging_ns, QStringLiteral("imaging_service"), 2, 60);
        service(events_ns, QStringLiteral("event_service"), 2, 60);
        return reply(r);
    }
    if (op == QLatin1String("GetCapabilities")) {
        Element caps = e("tds", "Capabilities");
        caps.add(e("tt", "Device").add(e("tt", "XAddr", xaddr(QStringLiteral("device_service")))));
        caps.add(e("tt", "Events").add(e("tt", "XAddr", xaddr(QStringLiteral("event_service")))));
        if (c.imaging)
            caps.add(e("tt", "Imaging").add(e("tt", "XAddr", xaddr(QStringLiteral("imaging_service")))));
        // Only the first media service has a place in this reply: with media1 off and media2 on,
        // no Media element appears, and GetServices is where the other one is found.
        if (c.media1)
            caps.add(e("tt", "Media")
                         .add(e("tt", "XAddr", xaddr(QStringLiteral("media_service"))))
                         .add(e("tt", "StreamingCapabilities").add(e("tt", "RTPMulticast", QStringLiteral("false")))));
        if (c.ptz)
            caps.add(e("tt", "PTZ").add(e("tt", "XAddr", xaddr(QStringLiteral("ptz_service")))));
        return reply(e("tds", "GetCapabilitiesResponse").add(caps));
    }
    if (op == QLatin1String("GetProfiles") && call.service == QLatin1String("media_service")) {
        Element p = e("trt", "Profiles");
        // The profile token is put in one place at a time, as an attribute of Profiles or as a
        // child element, so a test can see whether the client finds it in each form. The later
        // checks expect this same token back.
        if (c.token_form == TokenForm::Attribute)
            p.attr(QStringLiteral("token"), c.profile_token);
        p.attr(QStringLiteral("fixed"), QStringLiteral("true"));
        if (c.token_form == TokenForm::ProfileTokenChild)
            p.add(e("tt", "ProfileToken", c.profile_token));
        else if (c.token_form == TokenForm::TokenChild)
            p.add(e("tt", "Token", c.profile_token));
        p.add(e("tt", "Name", QStringLiteral("MainStream")));
        Element source = e("tt", "VideoSourceConfiguration").attr(QStringLiteral("token"), QStringLiteral("VSC_1"));
        source.add(e("tt", "Name", QStringLiteral("VideoSourceConfig"))).add(e("tt", "UseCount", QStringLiteral("2")));
        // The video source token also moves about: here inside the configuration, as SourceToken
        // or InputToken, and further down directly under Profiles, as an element or an attribute.
        // The configuration's own token, "VSC_1", is a different value and is not accepted by the
        // imaging operations.
        if (c.source_form == SourceForm::SourceToken)
            source.add(e("tt", "SourceToken", c.video_source));
        else if (c.source_form == SourceForm::InputToken)
            source.add(e("tt", "InputToken", c.video_source));
        source.add(e("tt", "Bounds")
                       .attr(QStringLiteral("x"), QStringLiteral("0"))
                       .attr(QStringLiteral("y"), QStringLiteral("0"))
                       .attr(QStringLiteral("width"), QStringLiteral("1920"))
                       .attr(QStringLiteral("height"), QStringLiteral("1080")));
        p.add(source);
        if (c.source_form == SourceForm::VideoSourceToken)
            p.add(e("tt", "VideoSourceToken", c.video_source));
        else if (c.source_form == SourceForm::VideoSourceAttribute)
            p.add(e("tt", "VideoSource").attr(QStringLiteral("token"), c.video_source));
        p.add(e("tt", "VideoEncoderConfiguration")
                  .attr(QStringLiteral("token"), QStringLiteral("VEC_1"))
                  .add(e("tt", "Name", QStringLiteral("H264")))
                  .add(e("tt", "Encoding", QStringLiteral("H264"))));
        // NodeToken is what GetNode compares with; without PTZ the profile has no such
        // configuration.
        if (c.ptz)
            p.add(e("tt", "PTZConfiguration")
                      .attr(QStringLiteral("token"), QStringLiteral("PTZC_1"))
                      .add(e("tt", "Name", QStringLiteral("PTZ")))
                      .add(e("tt", "UseCount", QStringLiteral("2")))
                      .add(e("tt", "NodeToken", c.node_token))
                      .add(e("tt", "DefaultPTZTimeout", QStringLiteral("PT5S"))));
        return reply(e("trt", "GetProfilesResponse").add(p));
    }
    // The media_service branch has returned by now, so this concerns media2_service only. The
    // service is still listed, and the refusal comes when it is used.
    if (op == QLatin1String("GetProfiles") && c.media2_refused)
        return fault(QStringLiteral("env:Receiver"), {QStringLiteral("ter:ActionNotSupported")},
                     QStringLiteral("Optional Action Not Implemented"));
    if (op == QLatin1String("GetProfiles")) {
        Element configurations = e("tr2", "Configurations");
        // Here source_form matters only as None or not: the token forms tried out above do not
        // apply, and the token is given both as an attribute and as SourceToken.
        if (c.source_form != SourceForm::None)
            configurations.add(e("tr2", "VideoSource")
                                   .attr(QStringLiteral("token"), c.video_source)
                                   .add(e("tt", "Name", QStringLiteral("VideoSourceConfig")))
                                   .add(e("tt", "UseCount", QStringLiteral("1")))
                                   .add(e("tt", "SourceToken", c.video_source)));
        configurations.add(e("tr2", "VideoEncoder")
                               .attr(QStringLiteral("token"), QStringLiteral("VEC_1"))
                               .add(e("tt", "Name", QStringLiteral("H264")))
                               .add(e("tt", "Encoding", QStringLiteral("H264"))));
        if (c.ptz)
            configurations.add(e("tr2", "PTZ")
                                   .attr(QStringLiteral("token"), QStringLiteral("PTZC_1"))
                                   .add(e("tt", "Name", QStringLiteral("PTZ")))
                                   .add(e("tt", "UseCount", QStringLiteral("1")))
                                   .add(e("tt", "NodeToken", c.node_token)));
        return reply(e("tr2", "GetProfilesResponse")
                         .add(e("tr2", "Profiles")
                                  .attr(QStringLiteral("token"), c.profile_token)
                                  .attr(QStringLiteral("fixed"), QStringLiteral("true"))
                                  .add(e("tr2", "Name", QStringLiteral("MainStream")))
                                  .add(configurations)));
    }
    if (op == QLatin1String("GetVideoSources")) {
        return reply(e("trt", "GetVideoSourcesResponse")
                         .add(e("trt", "VideoSources")
                                  .attr(QStringLiteral("token"), c.video_source)
                                  .add(e("tt", "Framerate", QStringLiteral("25")))
                                  .add(e("tt", "Resolution").add(e("tt", "Width", QStringLiteral("1920"))).add(e("tt", "Height", QStringLiteral("1080"))))));
    }
    // Stands before the profile check below, because this request names a node and carries no
    // ProfileToken.
    if (op == QLatin1String("GetNode")) {
        if (call.values.value(QStringLiteral("NodeToken")) != c.node_token)
            return invalid(QStringLiteral("ter:NoEntity"), QStringLiteral("No such PTZ node"));
        Element supported = e("tt", "SupportedPTZSpaces");
        supported.add(space("AbsolutePanTiltPositionSpace", QStringLiteral("PanTiltSpaces/PositionGenericSpace"),
                            QPair<double, double>{-1, 1}, QPair<double, double>{-1, 1}));
        supported.add(space("AbsoluteZoomPositionSpace", QStringLiteral("ZoomSpaces/PositionGenericSpace"),
                            QPair<double, double>{0, 1}, std::nullopt));
        supported.add(space("RelativePanTiltTranslationSpace", QStringLiteral("PanTiltSpaces/TranslationGenericSpace"),
                            QPair<double, double>{-1, 1}, QPair<double, double>{-1, 1}));
        // Adds a second element of the same name, told apart from the generic one by its URI
        // alone. A client has to look at the whole list, not just at the first match. RelativeMove
        // refuses this space when it is not offered here.
        if (c.fov)
            supported.add(space("RelativePanTiltTranslationSpace", QStringLiteral("PanTiltSpaces/TranslationSpaceFov"),
                                QPair<double, double>{-1, 1}, QPair<double, double>{-1, 1}));
        // Symmetric around zero: a relative_zoom_max of 0.5 gives -0.5 to 0.5.
        supported.add(space("RelativeZoomTranslationSpace", QStringLiteral("ZoomSpaces/TranslationGenericSpace"),
                            QPair<double, double>{-c.relative_zoom_max, c.relative_zoom_max}, std::nullopt));
        supported.add(space("ContinuousPanTiltVelocitySpace", QStringLiteral("PanTiltSpaces/VelocityGenericSpace"),
                            QPair<double, double>{-c.pan_max, c.pan_max}, QPair<double, double>{-c.tilt_max, c.tilt_max}));
        // Takes both ends from the settings, unlike pan and tilt above, so the zoom speed range
        // may be lopsided.
        supported.add(space("ContinuousZoomVelocitySpace", QStringLiteral("ZoomSpaces/VelocityGenericSpace"),
                            QPair<double, double>{c.zoom_min, c.zoom_max}, std::nullopt));
        supported.add(e("tt", "PanTiltSpeedSpace")
                          .add(e("tt", "URI", spaces + QStringLiteral("PanTiltSpaces/GenericSpeedSpace")))
                          .add(range("XRange", 0, 1)));
        return reply(e("tptz", "GetNodeResponse")
                         .add(e("tptz", "PTZNode")
                                  .attr(QStringLiteral("token"), c.node_token)
                                  .attr(QStringLiteral("FixedHomePosition"), QStringLiteral("false"))
                                  .add(e("tt", "Name", c.node_token))
                                  .add(supported)
                                  .add(e("tt", "MaximumNumberOfPresets", QStringLiteral("128")))
                                  .add(e("tt", "HomeSupported", QStringLiteral("true")))));
    }
    QString bad;
    // Covers the PTZ operations below. check_token() runs last in the condition, so bad is filled
    // only for a request that is to be refused, and it becomes the inner subcode.
    if (call.service == QLatin1String("ptz_service") && op != QLatin1String("GetNodes") && !check_token(call, &bad))
        return invalid(bad, QStringLiteral("The requested profile token does not exist"));
    if (op == QLatin1String("GetPresets")) {
        Element r = e("tptz", "GetPresetsResponse");
        for (const auto& [token, name] : c.presets)
            r.add(e("tptz", "Preset")
                      .attr(QStringLiteral("token"), token)
                      .add(e("tt", "Name", name))
                      .add(e("tt", "PTZPosition")
                               .add(e("tt", "PanTilt").attr(QStringLiteral("x"), QStringLiteral("0.1")).attr(QStringLiteral("y"), QStringLiteral("0.2")))
                               .add(e("tt", "Zoom").attr(QStringLiteral("x"), QStringLiteral("0")))));
        return reply(r);
    }
    // The pan and tilt values are fixed and do not follow the moves sent. The zoom part is left
    // out when zoom_position is not set, so a client must cope with a position without zoom.
    if (op == QLatin1String("GetStatus")) {
        Element position = e("tt", "Position");
        position.add(e("tt", "PanTilt")
                         .attr(QStringLiteral("x"), QStringLiteral("0.1"))
                         .attr(QStringLiteral("y"), QStringLiteral("-0.2"))
                         .attr(QStringLiteral("space"), spaces + QStringLiteral("PanTiltSpaces/PositionGenericSpace")));
        if (c.zoom_position)
            position.add(e("tt", "Zoom")
                             .attr(QStringLiteral("x"), number(*c.zoom_position))
                             .attr(QStringLiteral("space"), spaces + QStringLiteral("ZoomSpaces/PositionGenericSpace")));
        return reply(e("tptz", "GetStatusResponse")
                         .add(e("tptz", "PTZStatus")
                                  .add(position)
                                  .add(e("tt", "MoveStatus").add(e("tt", "PanTilt", QStringLiteral("IDLE"))).add(e("tt", "Zoom", QStringLiteral("IDLE"))))
                                  .add(e("tt", "UtcTime", camera_clock().toString(Qt::ISODate)))));
    }
    if (op == QLatin1String("RelativeMove")) {
        // Looks for the name anywhere in the space attribute. A move that names no space is
        // accepted, as it uses the default one.
        if (!c.fov && call.values.value(QStringLiteral("Translation/PanTilt@space")).contains(QLatin1String("TranslationSpaceFov")))
            return invalid(QStringLiteral("ter:SpaceNotSupported"), QStringLiteral("Space not supported"));
        return reply(e("tptz", "RelativeMoveResponse"));
    }
    // Stop exists in two services, so the imaging one must pass on to the video source check
    // further down. The moves are acknowledged and have no other effect; what was asked can be
    // read in calls().
    if (op == QLatin1String("ContinuousMove") || op == QLatin1String("AbsoluteMove")
        || (op == QLatin1String("Stop") && call.service == QLatin1String("ptz_service"))) {
        return reply(e("tptz", (op + QStringLiteral("Response")).toLatin1().constData()));
    }
    if (op == QLatin1String("GotoPreset") || op == QLatin1String("RemovePreset")) {
        const QString token = call.values.value(QStringLiteral("PresetToken"));
        for (qsizetype i = 0; i < m_camera.presets.size(); ++i) {
            if (m_camera.presets.at(i).first == token) {
                // Removing while looping by index is fine because the method returns right after.
                // GotoPreset shares the search and leaves the list as it is.
                if (op == QLatin1String("RemovePreset"))
                    m_camera.presets.removeAt(i);
                return reply(e("tptz", (op + QStringLiteral("Response")).toLatin1().constData()));
            }
        }
        return invalid(QStringLiteral("ter:NoToken"), QStringLiteral("The requested preset token does not exist"));
    }
    if (op == QLatin1String("SetPreset")) {
        // The counter supplies the token: at 5, the new preset is "5" and the next one "6". As the
        // number does not come from the list's size, a removal does not lead to a token being
        // given twice.
        const QString token = QString::number(m_next_preset++);
        m_camera.presets.append({token, call.values.value(QStringLiteral("PresetName"))});
        return reply(e("tptz", "SetPresetResponse").add(e("tptz", "PresetToken", token)));
    }
    // imaging
    if (call.values.value(QStringLiteral("VideoSourceToken")) != c.video_source)
        return invalid(QStringLiteral("ter:NoSource"), QStringLiteral("The requested video source does not exist"));
    // By now the request has named the right VideoSourceToken; this holds for the imaging replies
    // from here on.
    if (op == QLatin1String("GetMoveOptions")) {
        Element options = e("timg", "MoveOptions");
        options.add(e("tt", "Absolute").add(e("tt", "Position").add(e("tt", "Min", QStringLiteral("0"))).add(e("tt", "Max", QStringLiteral("1")))));
        // Without this setting the Relative part is missing while Absolute and Continuous remain,
        // so the client learns that relative focus is not offered. Distance takes its limits from
        // focus_min and focus_max.
        if (c.move_options)
            options.add(e("tt", "Relative")
                            .add(range("Distance", c.focus_min, c.focus_max))
                            .add(range("Speed", 0.1, 1)));
        options.add(e("tt", "Continuous").add(range("Speed", -1, 1)));
        return reply(e("timg", "GetMoveOptionsResponse").add(options));
    }
    if (op == QLatin1String("GetImagingSettings"))
        return reply(e("timg", "GetImagingSettingsResponse")
                         .add(e("timg", "ImagingSettings").add(e("tt", "Focus").add(e("tt", "AutoFocusMode", QStringLiteral("AUTO"))))));
    // SetImagingSettings, Move and the imaging Stop end here with an empty response element.
    // Nothing is stored, so GetImagingSettings goes on reporting AUTO after a change.
    return reply(e("timg", (op + QStringLiteral("Response")).toLatin1().constData()));
}
