// The video module's entry: what the engine looks up when it loads it.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "video/video_module.h"

extern "C" __attribute__((visibility("default"))) const quovist::VideoModule* quovist_video_module()
{
    static const quovist::VideoModule module{
        quovist::OpenFfmpegReader,
        quovist::OpenFfmpegWriter,
        [](AVPacket* packet) { av_packet_free(&packet); },
        quovist::OpenFfmpegCoder,
    };
    return &module;
}
