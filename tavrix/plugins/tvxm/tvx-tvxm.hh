/* The TVXM plug-in: its element types, the caps name of the container and the
 * mapping between buffer flags and packet flags, shared by the muxer and the
 * demuxer. */
#pragma once

#include "tvxm-format.hh"

#include <tvx/tvx-buffer-private.hh>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-record-private.hh>

#include <tvx/tvx-bus.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-segment.h>

G_BEGIN_DECLS

GType tvx_tvxm_mux_get_type (void);
GType tvx_tvxm_demux_get_type (void);

G_END_DECLS

namespace tvx::tvxm {

inline constexpr const char *kCapsName = "video/x-tvxm";

/* Buffer flags kept in the file, with their packet flags. */
inline constexpr struct {
  TvxBufferFlags buffer;
  uint16_t packet;
} kFlagMap[] = {
  { TVX_BUFFER_FLAG_DELTA_UNIT, kPacketDelta }, { TVX_BUFFER_FLAG_DISCONT, kPacketDiscont },
  { TVX_BUFFER_FLAG_HEADER, kPacketHeader },    { TVX_BUFFER_FLAG_GAP, kPacketGap },
  { TVX_BUFFER_FLAG_DROPPABLE, kPacketDroppable }, { TVX_BUFFER_FLAG_MARKER, kPacketMarker },
};

inline uint16_t
packet_flags_of (TvxBuffer *buffer) noexcept
{
  uint16_t flags = 0;
  for (const auto &f : kFlagMap)
    if (TVX_BUFFER_FLAG_IS_SET (buffer, f.buffer))
      flags |= f.packet;
  return flags;
}

inline void
set_buffer_flags (TvxBuffer *buffer, uint16_t flags) noexcept
{
  for (const auto &f : kFlagMap)
    if (flags & f.packet)
      TVX_BUFFER_FLAG_SET (buffer, f.buffer);
}

} // namespace tvx::tvxm
