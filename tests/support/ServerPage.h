#pragma once

#include "support/FixtureServer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A page of the platform. session, appcontrol, workspaces and userjsondata
// (the login data a favourite registration reads) are JSON texts (null: the
// variable is not defined); script runs once the channel is up,
// with "bridge" being the JsInterface object.
struct ServerPage {
    QString title = QStringLiteral("Page");
    QString session;
    QString appcontrol;
    QString workspaces;
    QString userjsondata;
    QString script;
    QString body;

    QByteArray html() const
    {
        auto js_string = [](const QString& text) {
            // A JSON string literal is also a JavaScript one.
            return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), text}})
                                         .toJson(QJsonDocument::Compact))
                .mid(5)
                .chopped(1);
        };
        QString vars;
        if (!session.isNull())
            vars += QStringLiteral("var zeusersession = ") + js_string(session) + QStringLiteral(";\n");
        if (!appcontrol.isNull())
            vars += QStringLiteral("var zeappcontrol = ") + js_string(appcontrol) + QStringLiteral(";\n");
        if (!workspaces.isNull())
            vars += QStringLiteral("var zeworkspaces = ") + js_string(workspaces) + QStringLiteral(";\n");
        if (!userjsondata.isNull())
            vars += QStringLiteral("var zeuserjsondata = ") + js_string(userjsondata) + QStringLiteral(";\n");
        const QString text =
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title
            + QStringLiteral("</title><script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>\n") + vars
            + QStringLiteral("window.onload = function() { new QWebChannel(qt.webChannelTransport, function(ch) {\n"
                             "  var bridge = ch.objects.JsInterface; window.bridge = bridge;\n")
            + script
            + QStringLiteral("\n}); };\n</script></head>"
                             "<body style=\"background:#20252b;color:#e8e8e8;font:16px sans-serif\">")
            + body + QStringLiteral("<a id=\"hash\" href=\"#\">#</a></body></html>");
        return text.toUtf8();
    }

    FixtureReply reply() const { return FixtureReply::text(html(), 200, "text/html; charset=utf-8"); }
};
