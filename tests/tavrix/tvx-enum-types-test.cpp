/* Core enum and flags types: type names, nicks and the name functions. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>

#include <string>

namespace {

/* "nick=value ..." of every value of an enum or flags type, in order. */
std::string
describe (GType type)
{
  // The space goes in only when s already holds text, so the result has no leading or trailing
  // blank, and a type with no values gives an empty string.
  std::string s;
  // The value table belongs to the type's class, so the class has to be held by a reference while
  // the nicks are read. They are copied into s before the unref below.
  gpointer klass = g_type_class_ref (type);
  // Whatever is not an enum is read as a flags class, so callers must pass an enum or a flags
  // type.
  if (G_TYPE_IS_ENUM (type)) {
    auto *e = G_ENUM_CLASS (klass);
    for (guint i = 0; i < e->n_values; i++)
      s += std::string (s.empty () ? "" : " ") + e->values[i].value_nick + "=" + std::to_string (e->values[i].value);
  } else {
    auto *f = G_FLAGS_CLASS (klass);
    for (guint i = 0; i < f->n_values; i++)
      s += std::string (s.empty () ? "" : " ") + f->values[i].value_nick + "=" + std::to_string (f->values[i].value);
  }
  g_type_class_unref (klass);
  return s;
}

} // namespace

TEST (EnumTypes, NamesAndNicks)
{
  // The values are matched as one string, so their order counts too. TvxFlowReturn, for instance,
  // is expected to run downwards from 102 to -102. Combined flags have entries of their own:
  // snap-nearest=96 is snap-before 32 plus snap-after 64.
  struct {
    GType type;
    const char *name, *values;
  } rows[] = {
    { TVX_TYPE_FORMAT, "TvxFormat", "undefined=0 default=1 bytes=2 time=3 buffers=4 percent=5" },
    { TVX_TYPE_STATE, "TvxState", "void-pending=0 null=1 ready=2 paused=3 playing=4" },
    { TVX_TYPE_STATE_CHANGE_RETURN, "TvxStateChangeReturn", "failure=0 success=1 async=2 no-preroll=3" },
    { TVX_TYPE_PAD_DIRECTION, "TvxPadDirection", "unknown=0 src=1 sink=2" },
    { TVX_TYPE_RANK, "TvxRank", "none=0 marginal=64 secondary=128 primary=256" },
    { TVX_TYPE_SEEK_TYPE, "TvxSeekType", "none=0 set=1 end=2" },
    { TVX_TYPE_SEEK_FLAGS, "TvxSeekFlags",
      "none=0 flush=1 accurate=2 key-unit=4 segment=8 trickmode=16 snap-before=32 snap-after=64 "
      "snap-nearest=96 trickmode-key-units=128 trickmode-no-audio=256" },
    { TVX_TYPE_SEGMENT_FLAGS, "TvxSegmentFlags",
      "none=0 reset=1 segment=8 trickmode=16 trickmode-key-units=128 trickmode-no-audio=256" },
    { TVX_TYPE_FLOW_RETURN, "TvxFlowReturn",
      "custom-success-2=102 custom-success-1=101 custom-success=100 ok=0 not-linked=-1 flushing=-2 eos=-3 "
      "not-negotiated=-4 error=-5 not-supported=-6 custom-error=-100 custom-error-1=-101 custom-error-2=-102" },
    { TVX_TYPE_OBJECT_FLAGS, "TvxObjectFlags", "may-be-leaked=1 constructed=2 last=16" },
    { TVX_TYPE_MINI_OBJECT_FLAGS, "TvxMiniObjectFlags", "lockable=1 lock-readonly=2 may-be-leaked=4 last=16" },
  };
  for (auto &r : rows) {
    EXPECT_STREQ (g_type_name (r.type), r.name);
    // describe returns a std::string, so this compares text and not pointers.
    EXPECT_EQ (describe (r.type), r.values) << r.name;
  }
  // The first 30 characters cover the whole first entry and part of the second, which is why the
  // expected text stops in the middle of a nick.
  EXPECT_EQ (describe (TVX_TYPE_STATE_CHANGE).substr (0, 30), "null-to-ready=10 ready-to-paus");
}

TEST (EnumTypes, NameFunctions)
{
  const char *formats[] = { "undefined", "default", "bytes", "time", "buffers", "percent" };
  for (int i = 0; i < 6; i++) {
    EXPECT_STREQ (tvx_format_get_name ((TvxFormat) i), formats[i]);
    // The lookup by nick has to be the inverse of the lookup by value for the same six formats.
    EXPECT_EQ (tvx_format_get_by_nick (formats[i]), (TvxFormat) i);
  }
  // An unregistered format gives a null name, while an unregistered state below gives a text.
  EXPECT_EQ (tvx_format_get_name ((TvxFormat) 77), nullptr);

  const char *states[] = { "VOID_PENDING", "NULL", "READY", "PAUSED", "PLAYING" };
  for (int i = 0; i < 5; i++)
    EXPECT_STREQ (tvx_element_state_get_name ((TvxState) i), states[i]);
  // The text contains the number passed in, so a 9 shows up as "UNKNOWN!(9)".
  EXPECT_STREQ (tvx_element_state_get_name ((TvxState) 9), "UNKNOWN!(9)");

  EXPECT_STREQ (tvx_element_state_change_return_get_name (TVX_STATE_CHANGE_NO_PREROLL), "NO PREROLL");
  EXPECT_STREQ (tvx_element_state_change_return_get_name (TVX_STATE_CHANGE_ASYNC), "ASYNC");
  EXPECT_STREQ (tvx_element_state_change_return_get_name ((TvxStateChangeReturn) 8), "UNKNOWN!(8)");
  EXPECT_STREQ (tvx_state_change_get_name (TVX_STATE_CHANGE_PAUSED_TO_PLAYING), "PAUSED->PLAYING");
  // A transition from a state to itself is still named, from its two ends.
  EXPECT_STREQ (tvx_state_change_get_name (TVX_STATE_TRANSITION (TVX_STATE_NULL, TVX_STATE_NULL)), "NULL->NULL");

  // The custom ranges are open-ended: 102 and 500 share the name of 100, and -250 that of -100.
  // Values in the gaps, such as 7 between 0 and 100 or -50 between -6 and -100, are "unknown".
  struct {
    int ret;
    const char *name;
  } flows[] = { { 0, "ok" },    { -1, "not-linked" },       { -2, "flushing" },     { -3, "eos" },
                { -4, "not-negotiated" },                   { -5, "error" },        { -6, "not-supported" },
                { 100, "custom-success" },                  { 102, "custom-success" }, { 500, "custom-success" },
                { -100, "custom-error" },                   { -250, "custom-error" }, { 7, "unknown" },
                { -50, "unknown" } };
  for (auto &f : flows) {
    EXPECT_STREQ (tvx_flow_get_name ((TvxFlowReturn) f.ret), f.name) << f.ret;
    // GLib gives equal strings the same quark, so comparing the integers proves that the quark
    // stands for the same name.
    EXPECT_EQ (tvx_flow_to_quark ((TvxFlowReturn) f.ret), g_quark_from_string (f.name));
  }
}
