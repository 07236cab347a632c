/* Linking elements: finds (or requests) compatible pads on two elements and
 * links them, through ghost pads when the elements sit in different bins. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>

G_BEGIN_DECLS

/* Links a free source pad of `src` to a compatible sink pad of `dest`
 * (requesting pads from request templates when needed). */
TVX_API gboolean tvx_element_link (TvxElement *src, TvxElement *dest) TVX_NOEXCEPT;
/* NULL-terminated: element_1 ! element_2 ! ... */
TVX_API gboolean tvx_element_link_many (TvxElement *element_1, TvxElement *element_2, ...) TVX_NOEXCEPT
    G_GNUC_NULL_TERMINATED;
/* Pad names (nullable: any compatible pad) may name request templates ("sink_%u") or pads. */
TVX_API gboolean tvx_element_link_pads (TvxElement *src, const gchar *srcpadname, TvxElement *dest,
                                        const gchar *destpadname) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_link_pads_full (TvxElement *src, const gchar *srcpadname,
                                             TvxElement *dest, const gchar *destpadname,
                                             TvxPadLinkCheck flags) TVX_NOEXCEPT;
/* Links through a "capsfilter" element with `filter` (nullable: a plain link)
 * added next to `src`. */
TVX_API gboolean tvx_element_link_filtered (TvxElement *src, TvxElement *dest, TvxCaps *filter) TVX_NOEXCEPT;
/* Unlinks every link from a source pad of `src` to a sink pad of `dest`;
 * request pads of `dest` are released. */
TVX_API void tvx_element_unlink (TvxElement *src, TvxElement *dest) TVX_NOEXCEPT;
TVX_API void tvx_element_unlink_many (TvxElement *element_1, TvxElement *element_2, ...) TVX_NOEXCEPT
    G_GNUC_NULL_TERMINATED;
TVX_API void tvx_element_unlink_pads (TvxElement *src, const gchar *srcpadname, TvxElement *dest,
                                      const gchar *destpadname) TVX_NOEXCEPT;
/* Links `src` to `sink`, whose elements may sit in different bins: ghost pads
 * are added on the bins between each element and their closest common bin. */
TVX_API gboolean tvx_pad_link_maybe_ghosting (TvxPad *src, TvxPad *sink) TVX_NOEXCEPT;
TVX_API gboolean tvx_pad_link_maybe_ghosting_full (TvxPad *src, TvxPad *sink, TvxPadLinkCheck flags) TVX_NOEXCEPT;

G_END_DECLS
