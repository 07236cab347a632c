/* What the discoverer fills into its info records. The records are made on
 * the discovering thread and only read once handed out. */
#pragma once

#include "tvx-discoverer.h"

#include <string>
#include <vector>

namespace tvx::discoverer {

/* (transfer full) a stream info of the type its caps call for (video, image,
 * audio, subtitle, or a plain stream info), with its fields read from
 * `caps` and, where those lack them, from `raw_caps` (the decoded caps) */
TvxDiscovererStreamInfo *new_stream (TvxCaps *caps, TvxCaps *raw_caps, const char *stream_id,
                                     const TvxTagList *tags) noexcept;
/* (transfer full) */
TvxDiscovererContainerInfo *new_container (TvxCaps *caps, const TvxTagList *tags) noexcept;
/* Appends `stream` (a reference taken) to the container and links it back. */
void container_add (TvxDiscovererContainerInfo *container, TvxDiscovererStreamInfo *stream) noexcept;
/* Links `next` (a reference taken) after `info`. */
void stream_set_next (TvxDiscovererStreamInfo *info, TvxDiscovererStreamInfo *next) noexcept;

/* (transfer full) */
TvxDiscovererInfo *new_info (const char *uri) noexcept;
void info_set_result (TvxDiscovererInfo *info, TvxDiscovererResult result) noexcept;
void info_set_duration (TvxDiscovererInfo *info, TvxClockTime duration) noexcept;
void info_set_seekable (TvxDiscovererInfo *info, gboolean seekable) noexcept;
void info_set_live (TvxDiscovererInfo *info, gboolean live) noexcept;
void info_set_tags (TvxDiscovererInfo *info, const TvxTagList *tags) noexcept;
/* The top of the topology (a reference taken) and the elementary streams in order. */
void info_set_topology (TvxDiscovererInfo *info, TvxDiscovererStreamInfo *top,
                        const std::vector<TvxDiscovererStreamInfo *> &streams) noexcept;
void info_add_missing (TvxDiscovererInfo *info, const char *installer_detail, const char *description) noexcept;

} // namespace tvx::discoverer
