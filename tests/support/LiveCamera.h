#pragma once

#include "support/FixtureServer.h"
#include "support/MultipartProducer.h"

#include <QString>

// A camera's live stream on a fixture server: a producer of real access
// units (MediaMaker's default picture unless given) routed at a path of a
// server of its own. Start it, then add the test's other routes if any.
struct LiveCamera {
    explicit LiveCamera(MultipartProducer::Options options = with_default_units(),
                        const QString& path = QStringLiteral("/cgi-bin/zecam"),
                        FixtureServer::Options server_options = FixtureServer::Options());

    // False when no media could be made or the server does not start.
    bool start();

    static MultipartProducer::Options with_default_units();

    FixtureServer server;
    const bool has_media;
    MultipartProducer producer;
    QString path;
};
