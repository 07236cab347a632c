/* The plug-ins built into the core library, registered at start-up. Each
 * registers once; later inits re-add them with the other remembered
 * built-in plug-ins. */
#pragma once

namespace tvx {
namespace core { bool register_plugin () noexcept; }      /* coreelements */
namespace app { bool register_plugin () noexcept; }       /* appsrc, appsink */
namespace testsrcs { bool register_plugin () noexcept; }  /* videotestsrc, audiotestsrc */
namespace tvxm { bool register_plugin () noexcept; }      /* the TVXM container */
namespace toycodecs { bool register_plugin () noexcept; } /* the toy codecs */
namespace playback { bool register_plugin () noexcept; }  /* auto-plugging and playback bins */
} // namespace tvx
