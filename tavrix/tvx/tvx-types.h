/* Basic scalar types and the enums whose names and values are kept stable:
 * clock times, formats, states, flow returns, pad directions, ranks. */
#pragma once

#include <tvx/tvx-api.h>
#include <glib-object.h>

/* Defines the numeric vocabulary the other modules share and holds no state or functions. Times
   are unsigned nanosecond counts and differences are signed ones, each with its own reserved
   "none" value that must be tested before doing arithmetic. State transitions are two states
   packed into one integer, built and split by the TVX_STATE_TRANSITION macros. Segment flags reuse
   the bits of the matching seek flags, so a change to one enum affects the other. */
G_BEGIN_DECLS

/* Nanoseconds; all bits set means "none". */
typedef guint64 TvxClockTime;
typedef gint64 TvxClockTimeDiff;

#define TVX_CLOCK_TIME_NONE ((TvxClockTime) -1)
#define TVX_CLOCK_TIME_IS_VALID(time) (((TvxClockTime) (time)) != TVX_CLOCK_TIME_NONE)
/* The lowest gint64 is the marker here, because all bits set would be -1, a valid difference of
   one nanosecond. */
#define TVX_CLOCK_STIME_NONE ((gint64) G_MININT64)
#define TVX_CLOCK_STIME_IS_VALID(time) (((gint64) (time)) != TVX_CLOCK_STIME_NONE)

#define TVX_SECOND ((TvxClockTime) G_GUINT64_CONSTANT (1000000000))
#define TVX_MSECOND ((TvxClockTime) (TVX_SECOND / G_GUINT64_CONSTANT (1000)))
#define TVX_USECOND ((TvxClockTime) (TVX_SECOND / G_GUINT64_CONSTANT (1000000)))
#define TVX_NSECOND ((TvxClockTime) (TVX_SECOND / G_GUINT64_CONSTANT (1000000000)))

/* These divide and drop the remainder: 1999999999 is 1 second. They do not check for
   TVX_CLOCK_TIME_NONE. */
#define TVX_TIME_AS_SECONDS(t) ((t) / TVX_SECOND)
#define TVX_TIME_AS_MSECONDS(t) ((t) / G_GUINT64_CONSTANT (1000000))
#define TVX_TIME_AS_USECONDS(t) ((t) / G_GUINT64_CONSTANT (1000))

/* printf ("%" TVX_TIME_FORMAT, TVX_TIME_ARGS (t)); none prints as 99:99:99.999999999. */
#define TVX_TIME_FORMAT "u:%02u:%02u.%09u"
/* Expands to four arguments and evaluates t several times, so pass no expression with side
   effects. 3725500000000 prints as 1:02:05.500000000; the hours are not wrapped at 24. */
#define TVX_TIME_ARGS(t)                                                                  \
  TVX_CLOCK_TIME_IS_VALID (t) ? (guint) (((TvxClockTime) (t)) / (TVX_SECOND * 60 * 60)) : 99u, \
  TVX_CLOCK_TIME_IS_VALID (t) ? (guint) ((((TvxClockTime) (t)) / (TVX_SECOND * 60)) % 60) : 99u, \
  TVX_CLOCK_TIME_IS_VALID (t) ? (guint) ((((TvxClockTime) (t)) / TVX_SECOND) % 60) : 99u,  \
  TVX_CLOCK_TIME_IS_VALID (t) ? (guint) (((TvxClockTime) (t)) % TVX_SECOND) : 999999999u

#define TVX_STIME_FORMAT "c%" TVX_TIME_FORMAT
/* Supplies the sign for the leading %c and then the magnitude, so -1500000000 prints as
   -0:00:01.500000000. Testing for none first also keeps G_MININT64 away from the negation, which
   would overflow. */
#define TVX_STIME_ARGS(t)                                                                  \
  ((t) == TVX_CLOCK_STIME_NONE ? ' ' : ((t) >= 0 ? '+' : '-')),                            \
  TVX_TIME_ARGS (((t) == TVX_CLOCK_STIME_NONE) ? TVX_CLOCK_TIME_NONE                       \
                  : (TvxClockTime) (((t) >= 0) ? (t) : -(t)))

typedef enum {
  TVX_FORMAT_UNDEFINED = 0,
  TVX_FORMAT_DEFAULT = 1,
  TVX_FORMAT_BYTES = 2,
  TVX_FORMAT_TIME = 3,
  TVX_FORMAT_BUFFERS = 4,
  TVX_FORMAT_PERCENT = 5
} TvxFormat;

/* 100 percent in steps of 1/10000 percent: 100 * 10000 = 1000000, so 50 percent is 500000. */
#define TVX_FORMAT_PERCENT_MAX G_GINT64_CONSTANT (1000000)
#define TVX_FORMAT_PERCENT_SCALE G_GINT64_CONSTANT (10000)

/* Every value must stay below 8, since a transition gives each state three bits. Neighbouring
   states differ by 1. */
typedef enum {
  TVX_STATE_VOID_PENDING = 0,
  TVX_STATE_NULL = 1,
  TVX_STATE_READY = 2,
  TVX_STATE_PAUSED = 3,
  TVX_STATE_PLAYING = 4
} TvxState;

typedef enum {
  TVX_STATE_CHANGE_FAILURE = 0,
  TVX_STATE_CHANGE_SUCCESS = 1,
  TVX_STATE_CHANGE_ASYNC = 2,
  TVX_STATE_CHANGE_NO_PREROLL = 3
} TvxStateChangeReturn;

/* A transition packs (current << 3) | next. */
typedef enum {
  /* For example (1 << 3) | 2 = 10; shifting 10 right by 3 gives 1 back, and 10 & 7 gives 2. */
  TVX_STATE_CHANGE_NULL_TO_READY = (TVX_STATE_NULL << 3) | TVX_STATE_READY,
  TVX_STATE_CHANGE_READY_TO_PAUSED = (TVX_STATE_READY << 3) | TVX_STATE_PAUSED,
  TVX_STATE_CHANGE_PAUSED_TO_PLAYING = (TVX_STATE_PAUSED << 3) | TVX_STATE_PLAYING,
  TVX_STATE_CHANGE_PLAYING_TO_PAUSED = (TVX_STATE_PLAYING << 3) | TVX_STATE_PAUSED,
  TVX_STATE_CHANGE_PAUSED_TO_READY = (TVX_STATE_PAUSED << 3) | TVX_STATE_READY,
  TVX_STATE_CHANGE_READY_TO_NULL = (TVX_STATE_READY << 3) | TVX_STATE_NULL,
  TVX_STATE_CHANGE_NULL_TO_NULL = (TVX_STATE_NULL << 3) | TVX_STATE_NULL,
  TVX_STATE_CHANGE_READY_TO_READY = (TVX_STATE_READY << 3) | TVX_STATE_READY,
  TVX_STATE_CHANGE_PAUSED_TO_PAUSED = (TVX_STATE_PAUSED << 3) | TVX_STATE_PAUSED,
  TVX_STATE_CHANGE_PLAYING_TO_PLAYING = (TVX_STATE_PLAYING << 3) | TVX_STATE_PLAYING
} TvxStateChange;

/* Can also produce values without a name in the enum: null to playing is (1 << 3) | 4 = 12. */
#define TVX_STATE_TRANSITION(cur, next) ((TvxStateChange) (((cur) << 3) | (next)))
#define TVX_STATE_TRANSITION_CURRENT(trans) ((TvxState) ((trans) >> 3))
#define TVX_STATE_TRANSITION_NEXT(trans) ((TvxState) ((trans) & 0x7))

/* The sign carries the meaning: negative values stop the flow, end of stream included, while zero
   and above are successes. A test for "< TVX_FLOW_OK" therefore also catches the custom errors. */
typedef enum {
  TVX_FLOW_CUSTOM_SUCCESS_2 = 102,
  TVX_FLOW_CUSTOM_SUCCESS_1 = 101,
  TVX_FLOW_CUSTOM_SUCCESS = 100,
  TVX_FLOW_OK = 0,
  TVX_FLOW_NOT_LINKED = -1,
  TVX_FLOW_FLUSHING = -2,
  TVX_FLOW_EOS = -3,
  TVX_FLOW_NOT_NEGOTIATED = -4,
  TVX_FLOW_ERROR = -5,
  TVX_FLOW_NOT_SUPPORTED = -6,
  TVX_FLOW_CUSTOM_ERROR = -100,
  TVX_FLOW_CUSTOM_ERROR_1 = -101,
  TVX_FLOW_CUSTOM_ERROR_2 = -102
} TvxFlowReturn;

typedef enum {
  TVX_PAD_UNKNOWN = 0,
  TVX_PAD_SRC = 1,
  TVX_PAD_SINK = 2
} TvxPadDirection;

typedef enum {
  TVX_RANK_NONE = 0,
  TVX_RANK_MARGINAL = 64,
  TVX_RANK_SECONDARY = 128,
  TVX_RANK_PRIMARY = 256
} TvxRank;

typedef enum {
  TVX_SEEK_TYPE_NONE = 0,
  TVX_SEEK_TYPE_SET = 1,
  TVX_SEEK_TYPE_END = 2
} TvxSeekType;

typedef enum {
  TVX_SEEK_FLAG_NONE = 0,
  TVX_SEEK_FLAG_FLUSH = (1 << 0),
  TVX_SEEK_FLAG_ACCURATE = (1 << 1),
  TVX_SEEK_FLAG_KEY_UNIT = (1 << 2),
  TVX_SEEK_FLAG_SEGMENT = (1 << 3),
  TVX_SEEK_FLAG_TRICKMODE = (1 << 4),
  /* Shares its bit with TVX_SEEK_FLAG_TRICKMODE, so the two cannot be told apart. */
  TVX_SEEK_FLAG_SKIP = (1 << 4),
  TVX_SEEK_FLAG_SNAP_BEFORE = (1 << 5),
  TVX_SEEK_FLAG_SNAP_AFTER = (1 << 6),
  /* Both snap bits together. Testing only the before bit also matches nearest, so mask with this
     value and compare. */
  TVX_SEEK_FLAG_SNAP_NEAREST = TVX_SEEK_FLAG_SNAP_BEFORE | TVX_SEEK_FLAG_SNAP_AFTER,
  TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS = (1 << 7),
  TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO = (1 << 8)
} TvxSeekFlags;

/* Taken from the seek flags, so those bits can be carried over by masking. The accurate, key-unit
   and snap bits have no counterpart here. */
typedef enum {
  TVX_SEGMENT_FLAG_NONE = TVX_SEEK_FLAG_NONE,
  TVX_SEGMENT_FLAG_RESET = TVX_SEEK_FLAG_FLUSH,
  TVX_SEGMENT_FLAG_SEGMENT = TVX_SEEK_FLAG_SEGMENT,
  TVX_SEGMENT_FLAG_TRICKMODE = TVX_SEEK_FLAG_TRICKMODE,
  TVX_SEGMENT_FLAG_SKIP = TVX_SEEK_FLAG_TRICKMODE,
  TVX_SEGMENT_FLAG_TRICKMODE_KEY_UNITS = TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS,
  TVX_SEGMENT_FLAG_TRICKMODE_NO_AUDIO = TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO
} TvxSegmentFlags;

G_END_DECLS
