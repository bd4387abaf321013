#include "support/LiveCamera.h"

#include "support/MediaMaker.h"

LiveCamera::LiveCamera(MultipartProducer::Options options, const QString& stream_path,
                       FixtureServer::Options server_options)
    : server(server_options)
    , has_media(!options.units.isEmpty())
    , producer(std::move(options))
    , path(stream_path)
{
    server.route(QStringLiteral("GET"), path, producer.reply());
}

MultipartProducer::Options LiveCamera::with_default_units()
{
    MultipartProducer::Options o;
    o.units = MediaMaker::access_units(MediaRecipe{});
    return o;
}

bool LiveCamera::start()
{
    return has_media && server.start();
}
