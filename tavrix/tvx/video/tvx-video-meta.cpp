/* Video metas: regions of interest and time codes, registered once as meta
 * apis with one implementation each. Both are carried over whole-buffer
 * copies; a region of interest refers to the picture, so a copy of part of
 * the bytes drops it. */
#include "tvx-video-meta.h"

namespace {

// Carries the arguments of an add call through the single params pointer that tvx_buffer_add_meta
// takes; roi_init unpacks them.
struct RoiParams {
  GQuark roi_type;
  guint x, y, w, h;
};

// Fills every field after the TvxMeta header. Without params there is no rectangle or type to
// store, so the init reports failure.
gboolean
roi_init (TvxMeta *meta, gpointer params, TvxBuffer *buffer) noexcept
{
  auto *roi = reinterpret_cast<TvxVideoRegionOfInterestMeta *> (meta);
  const auto *p = static_cast<const RoiParams *> (params);
  if (!p)
    return FALSE;
  /* the meta is not on the buffer yet: the count is the next id */
  roi->id = gint (tvx_buffer_get_n_meta (buffer, TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE));
  // A new region starts with no parent; whoever nests regions sets parent_id afterwards, as
  // roi_transform does for copies.
  roi->parent_id = -1;
  roi->roi_type = p->roi_type;
  roi->x = p->x;
  roi->y = p->y;
  roi->w = p->w;
  roi->h = p->h;
  // roi_free, the add_param function and the lookup all walk this list, and NULL is GLib's empty
  // list.
  roi->params = nullptr;
  return TRUE;
}

// Releases the parameter structures together with the list links, as the meta owns both. An empty
// list needs no special case.
void
roi_free (TvxMeta *meta, TvxBuffer *) noexcept
{
  auto *roi = reinterpret_cast<TvxVideoRegionOfInterestMeta *> (meta);
  g_list_free_full (roi->params, [] (gpointer s) { tvx_structure_free (static_cast<TvxStructure *> (s)); });
  roi->params = nullptr;
}

gboolean
roi_transform (TvxBuffer *dest, TvxMeta *meta, TvxBuffer *, GQuark type, gpointer data) noexcept
{
  // This test has to come before the cast below, since data is read as a TvxMetaTransformCopy only
  // for a copy transform.
  if (!TVX_META_TRANSFORM_IS_COPY (type))
    return FALSE;
  if (static_cast<TvxMetaTransformCopy *> (data)->region)
    return FALSE;
  auto *roi = reinterpret_cast<TvxVideoRegionOfInterestMeta *> (meta);
  TvxVideoRegionOfInterestMeta *copy =
      tvx_buffer_add_video_region_of_interest_meta_id (dest, roi->roi_type, roi->x, roi->y, roi->w, roi->h);
  if (!copy)
    return FALSE;
  // The add call has just numbered the new meta by its position on dest. Putting the source's id
  // back keeps the parent_id links between copied regions meaningful: a child with parent_id 3
  // still finds the region whose id is 3.
  copy->id = roi->id;
  copy->parent_id = roi->parent_id;
  // Each structure is duplicated because both metas free their own list in roi_free; sharing the
  // pointers would free them twice.
  for (GList *l = roi->params; l; l = l->next)
    copy->params = g_list_append (copy->params, tvx_structure_copy (static_cast<TvxStructure *> (l->data)));
  return TRUE;
}

gboolean
tc_init (TvxMeta *meta, gpointer params, TvxBuffer *) noexcept
{
  auto *m = reinterpret_cast<TvxVideoTimeCodeMeta *> (meta);
  const auto *tc = static_cast<const TvxVideoTimeCode *> (params);
  if (!tc)
    return FALSE;
  // The struct assignment copies the latest_daily_jam pointer without counting it, so the meta
  // takes its own reference right after. tc_free drops that one, and the caller's code keeps its
  // own.
  m->tc = *tc;
  if (tc->config.latest_daily_jam)
    g_date_time_ref (tc->config.latest_daily_jam);
  return TRUE;
}

void
tc_free (TvxMeta *meta, TvxBuffer *) noexcept
{
  tvx_video_time_code_clear (&reinterpret_cast<TvxVideoTimeCodeMeta *> (meta)->tc);
}

// Adds the same code to dest, with a reference of its own to the daily jam. Unlike roi_transform
// it does not look at the copied region, so a partial copy keeps the time code too. The add call
// validates again, and a code that is not valid makes the transform return FALSE.
gboolean
tc_transform (TvxBuffer *dest, TvxMeta *meta, TvxBuffer *, GQuark type, gpointer) noexcept
{
  if (!TVX_META_TRANSFORM_IS_COPY (type))
    return FALSE;
  return tvx_buffer_add_video_time_code_meta (dest, &reinterpret_cast<TvxVideoTimeCodeMeta *> (meta)->tc) != nullptr;
}

/* The nominal whole frame rate of a code: 30 for 30000/1001. */
guint
nominal_fps (const TvxVideoTimeCode *tc) noexcept
{
  // Adding half the denominator rounds to the nearest integer: 60000/1001 gives 60500 / 1001 = 60,
  // where plain division would give 59. A zero denominator yields 0, which the validity check
  // rejects.
  return tc->config.fps_d ? (tc->config.fps_n + tc->config.fps_d / 2) / tc->config.fps_d : 0;
}

bool
is_drop_frame_rate (const TvxVideoTimeCode *tc) noexcept
{
  // The fraction is compared as written, not reduced, so 60000/2002 does not count as 30000/1001.
  // For the rates accepted here nominal_fps is exactly 30 or 60, which is why callers choose
  // between 2 and 4 dropped labels by testing for 30 alone.
  return tc->config.fps_d == 1001 && (tc->config.fps_n == 30000 || tc->config.fps_n == 60000);
}

} // namespace

GType
tvx_video_region_of_interest_meta_api_get_type (void)
{
  static gsize type = 0;
  // Only one thread gets to register the type; others arriving meanwhile wait until
  // g_once_init_leave stores the result.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, tvx_meta_api_type_register ("TvxVideoRegionOfInterestMetaAPI", nullptr));
  return type;
}

const TvxMetaInfo *
tvx_video_region_of_interest_meta_get_info (void) noexcept
{
  // A function-local static is initialised once even with concurrent callers, so the
  // implementation is registered a single time. The size is that of the whole derived struct,
  // whose first member is the TvxMeta; the casts in the callbacks rely on that layout.
  static const TvxMetaInfo *info = tvx_meta_register (
      TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE, "TvxVideoRegionOfInterestMeta",
      sizeof (TvxVideoRegionOfInterestMeta), roi_init, roi_free, roi_transform);
  return info;
}

/**
 * tvx_buffer_add_video_region_of_interest_meta:
 * Returns: (transfer none) (nullable)
 */
TvxVideoRegionOfInterestMeta *
tvx_buffer_add_video_region_of_interest_meta (TvxBuffer *buffer, const gchar *roi_type, guint x, guint y, guint w,
                                              guint h) noexcept
{
  g_return_val_if_fail (roi_type != nullptr, nullptr);
  // The quark table keeps its own copy of the string, so the caller may free roi_type afterwards.
  return tvx_buffer_add_video_region_of_interest_meta_id (buffer, g_quark_from_string (roi_type), x, y, w, h);
}

/**
 * tvx_buffer_add_video_region_of_interest_meta_id:
 * Returns: (transfer none) (nullable)
 */
TvxVideoRegionOfInterestMeta *
tvx_buffer_add_video_region_of_interest_meta_id (TvxBuffer *buffer, GQuark roi_type, guint x, guint y, guint w,
                                                 guint h) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  // Lives on the stack for the duration of the call only, which is enough because roi_init copies
  // each value out.
  RoiParams params{ roi_type, x, y, w, h };
  return reinterpret_cast<TvxVideoRegionOfInterestMeta *> (
      tvx_buffer_add_meta (buffer, TVX_VIDEO_REGION_OF_INTEREST_META_INFO, &params));
}

/**
 * tvx_buffer_get_video_region_of_interest_meta_id:
 * Returns: (transfer none) (nullable)
 */
TvxVideoRegionOfInterestMeta *
tvx_buffer_get_video_region_of_interest_meta_id (TvxBuffer *buffer, gint id) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  // The iteration starts from a NULL state, and the call advances it from one region to the next.
  gpointer state = nullptr;
  while (TvxMeta *m = tvx_buffer_iterate_meta_filtered (buffer, &state, TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
    auto *roi = reinterpret_cast<TvxVideoRegionOfInterestMeta *> (m);
    if (roi->id == id)
      return roi;
  }
  return nullptr;
}

/**
 * tvx_video_region_of_interest_meta_add_param:
 * @s: (transfer full)
 */
void
tvx_video_region_of_interest_meta_add_param (TvxVideoRegionOfInterestMeta *meta, TvxStructure *s) noexcept
{
  g_return_if_fail (meta != nullptr);
  g_return_if_fail (s != nullptr);
  // Appending keeps insertion order, so of two structures with the same name the lookup finds the
  // one added first.
  meta->params = g_list_append (meta->params, s);
}

/**
 * tvx_video_region_of_interest_meta_get_param:
 * Returns: (transfer none) (nullable)
 */
TvxStructure *
tvx_video_region_of_interest_meta_get_param (TvxVideoRegionOfInterestMeta *meta, const gchar *name) noexcept
{
  g_return_val_if_fail (meta != nullptr, nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  for (GList *l = meta->params; l; l = l->next)
    if (tvx_structure_has_name (static_cast<TvxStructure *> (l->data), name))
      return static_cast<TvxStructure *> (l->data);
  return nullptr;
}

/* ---- time codes ---- */

G_DEFINE_BOXED_TYPE (TvxVideoTimeCode, tvx_video_time_code, tvx_video_time_code_copy, tvx_video_time_code_free)

/**
 * tvx_video_time_code_init:
 * @latest_daily_jam: (nullable)
 */
void
tvx_video_time_code_init (TvxVideoTimeCode *tc, guint fps_n, guint fps_d, GDateTime *latest_daily_jam,
                          TvxVideoTimeCodeFlags flags, guint hours, guint minutes, guint seconds, guint frames,
                          guint field_count) noexcept
{
  // Overwrites all fields without releasing what they held: a code already in use has to be
  // cleared first, or its daily jam reference leaks. The values are not range-checked here;
  // tvx_video_time_code_is_valid does that.
  g_return_if_fail (tc != nullptr);
  tc->config.fps_n = fps_n;
  tc->config.fps_d = fps_d;
  tc->config.flags = flags;
  tc->config.latest_daily_jam = latest_daily_jam ? g_date_time_ref (latest_daily_jam) : nullptr;
  tc->hours = hours;
  tc->minutes = minutes;
  tc->seconds = seconds;
  tc->frames = frames;
  tc->field_count = field_count;
}

// Drops the daily jam reference and zeroes the struct, so a second clear finds nothing to release.
// The storage itself stays with its owner. A cleared code has a 0/0 rate and is therefore not
// valid until it is initialised again.
void
tvx_video_time_code_clear (TvxVideoTimeCode *tc) noexcept
{
  g_return_if_fail (tc != nullptr);
  if (tc->config.latest_daily_jam)
    g_date_time_unref (tc->config.latest_daily_jam);
  *tc = TvxVideoTimeCode{};
}

TvxVideoTimeCode *
tvx_video_time_code_new (guint fps_n, guint fps_d, GDateTime *latest_daily_jam, TvxVideoTimeCodeFlags flags,
                         guint hours, guint minutes, guint seconds, guint frames, guint field_count) noexcept
{
  auto *tc = g_new0 (TvxVideoTimeCode, 1);
  tvx_video_time_code_init (tc, fps_n, fps_d, latest_daily_jam, flags, hours, minutes, seconds, frames, field_count);
  return tc;
}

/**
 * tvx_video_time_code_copy:
 * Returns: (transfer full)
 */
TvxVideoTimeCode *
tvx_video_time_code_copy (const TvxVideoTimeCode *tc) noexcept
{
  g_return_val_if_fail (tc != nullptr, nullptr);
  // Going through the constructor gives the copy its own reference to the daily jam, so either
  // code can be freed first.
  return tvx_video_time_code_new (tc->config.fps_n, tc->config.fps_d, tc->config.latest_daily_jam, tc->config.flags,
                                  tc->hours, tc->minutes, tc->seconds, tc->frames, tc->field_count);
}

void
tvx_video_time_code_free (TvxVideoTimeCode *tc) noexcept
{
  if (!tc)
    return;
  tvx_video_time_code_clear (tc);
  g_free (tc);
}

gboolean
tvx_video_time_code_is_valid (const TvxVideoTimeCode *tc) noexcept
{
  g_return_val_if_fail (tc != nullptr, FALSE);
  if (tc->config.fps_n == 0 || tc->config.fps_d == 0)
    return FALSE;
  guint fps = nominal_fps (tc);
  // A rate below one half rounds to 0 and is refused: 1/3 gives (1 + 1) / 3 = 0. Otherwise frames
  // runs from 0 to the nominal rate less one, for example 0 to 29 at 30000/1001.
  if (fps == 0 || tc->hours >= 24 || tc->minutes >= 60 || tc->seconds >= 60 || tc->frames >= fps)
    return FALSE;
  if (tc->field_count > 2)
    return FALSE;
  if (tc->config.flags & TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME) {
    if (!is_drop_frame_rate (tc))
      return FALSE;
    /* the first labels of each minute but every tenth do not exist */
    guint dropped = fps == 30 ? 2 : 4;
    // At 30000/1001, 00:01:00;00 and 00:01:00;01 are refused, while 00:01:00;02 and 00:10:00;00
    // are accepted.
    if (tc->seconds == 0 && tc->minutes % 10 != 0 && tc->frames < dropped)
      return FALSE;
  }
  return TRUE;
}

gchar *
tvx_video_time_code_to_string (const TvxVideoTimeCode *tc) noexcept
{
  g_return_val_if_fail (tc != nullptr, nullptr);
  char sep = (tc->config.flags & TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME) ? ';' : ':';
  return g_strdup_printf ("%02u:%02u:%02u%c%02u", tc->hours, tc->minutes, tc->seconds, sep, tc->frames);
}

guint64
tvx_video_time_code_frames_since_daily_jam (const TvxVideoTimeCode *tc) noexcept
{
  g_return_val_if_fail (tc != nullptr, 0);
  // Held in 64 bits so that the products below are computed in 64 bits as well.
  guint64 fps = nominal_fps (tc);
  guint64 minutes = guint64 (tc->hours) * 60 + tc->minutes;
  guint64 frames = (minutes * 60 + tc->seconds) * fps + tc->frames;
  if ((tc->config.flags & TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME) && is_drop_frame_rate (tc)) {
    guint64 dropped = fps == 30 ? 2 : 4;
    // One group of labels is skipped per elapsed minute, except for each tenth. At 30000/1001,
    // 00:01:00;02 gives 1802 - 2 * (1 - 0) = 1800, directly after 1799 for 00:00:59;29;
    // 01:00:00;00 gives 108000 - 2 * (60 - 6) = 107892.
    frames -= dropped * (minutes - minutes / 10);
  }
  return frames;
}

GType
tvx_video_time_code_meta_api_get_type (void)
{
  static gsize type = 0;
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, tvx_meta_api_type_register ("TvxVideoTimeCodeMetaAPI", nullptr));
  return type;
}

const TvxMetaInfo *
tvx_video_time_code_meta_get_info (void) noexcept
{
  static const TvxMetaInfo *info = tvx_meta_register (TVX_VIDEO_TIME_CODE_META_API_TYPE, "TvxVideoTimeCodeMeta",
                                                      sizeof (TvxVideoTimeCodeMeta), tc_init, tc_free, tc_transform);
  return info;
}

/**
 * tvx_buffer_add_video_time_code_meta:
 * Returns: (transfer none) (nullable)
 */
TvxVideoTimeCodeMeta *
tvx_buffer_add_video_time_code_meta (TvxBuffer *buffer, const TvxVideoTimeCode *tc) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (tc != nullptr, nullptr);
  // An invalid code is an ordinary NULL result, without the critical warning that the argument
  // checks above log.
  if (!tvx_video_time_code_is_valid (tc))
    return nullptr;
  // The cast only fits the untyped params argument; tc_init reads the code through a const
  // pointer.
  return reinterpret_cast<TvxVideoTimeCodeMeta *> (
      tvx_buffer_add_meta (buffer, TVX_VIDEO_TIME_CODE_META_INFO, const_cast<TvxVideoTimeCode *> (tc)));
}

/**
 * tvx_buffer_add_video_time_code_meta_full:
 * Returns: (transfer none) (nullable)
 */
TvxVideoTimeCodeMeta *
tvx_buffer_add_video_time_code_meta_full (TvxBuffer *buffer, guint fps_n, guint fps_d, GDateTime *latest_daily_jam,
                                          TvxVideoTimeCodeFlags flags, guint hours, guint minutes, guint seconds,
                                          guint frames, guint field_count) noexcept
{
  TvxVideoTimeCode tc;
  tvx_video_time_code_init (&tc, fps_n, fps_d, latest_daily_jam, flags, hours, minutes, seconds, frames, field_count);
  TvxVideoTimeCodeMeta *meta = tvx_buffer_add_video_time_code_meta (buffer, &tc);
  // Releases the reference taken by the init above, whether or not the meta was added; an added
  // meta holds its own.
  tvx_video_time_code_clear (&tc);
  return meta;
}
