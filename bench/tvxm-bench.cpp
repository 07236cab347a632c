/* Demuxing TVXM files: a file of raw packets (one stream, a key packet every
 * 30) read by filesrc ! tvxmdemux ! fakesink, in pull mode and in push mode
 * (through typefind), for small and large packets; and a file of toy-coded
 * video read through the toy decoder. Reports bytes and packets per second
 * of the whole pipeline. No clock sync. */
#include "../tavrix/plugins/tvxm/tvxm-format.cpp"

#include <benchmark/benchmark.h>

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>

#include <glib/gstdio.h>

#include <string>

namespace {

using namespace tvx::tvxm;

// Measures complete demuxing runs over temporary files. A raw file is assembled in memory by the
// format's own writer functions, while a coded file is produced by running an encoder and muxer
// pipeline. run_demux then builds a new pipeline for each iteration, times it from PLAYING to EOS
// and removes the file and its directory at the end. The registered benchmarks differ only in the
// push and decode switches and in their arguments.
constexpr int kPackets = 10000;

/* Writes a file of `kPackets` packets of `size` bytes; answers its path. */
std::string
make_file (size_t size)
{
  gchar *dir = g_dir_make_tmp ("tvxm-bench-XXXXXX", nullptr);
  std::string path = std::string (dir) + "/raw.tvxm";
  g_free (dir);
  Header h;
  // 10000 packets of 40 ms make 400 seconds. The cast matters, since 400000000000 ns does not fit
  // in 32 bits.
  h.fixed.duration = uint64_t (kPackets) * 40000000u;
  h.fixed.flags = kHeaderSeekable;
  // The caps describe frames of 1024 bytes whatever the payload size is; this file is read without
  // a decoder, so the two need not agree.
  h.streams.push_back (StreamEntry{ 0, StreamType::Video, "video/x-raw, format=(string)GRAY8, width=(int)64, "
                                                          "height=(int)16, framerate=(fraction)25/1", "" });
  std::vector<uint8_t> file = write_header (h);
  std::vector<uint8_t> payload (size);
  // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < size; i++)
    payload[i] = uint8_t (i * 7);
  std::vector<IndexEntry> index;
  for (int i = 0; i < kPackets; i++) {
    Packet p;
    p.stream = 0;
    // Packets 0, 30, 60 and so on up to 9990 are key packets, 334 in all, and each gets an index
    // entry.
    p.flags = i % 30 ? kPacketDelta : 0;
    p.pts = p.dts = uint64_t (i) * 40000000u;
    p.duration = 40000000u;
    p.payload_length = uint32_t (size);
    // Must come before the packet is appended, because file.size () is then the offset at which
    // the packet will start.
    if (!(p.flags & kPacketDelta))
      index.push_back (IndexEntry{ 0, p.pts, file.size () });
    std::vector<uint8_t> start = write_packet_start (p);
    file.insert (file.end (), start.begin (), start.end ());
    file.insert (file.end (), payload.begin (), payload.end ());
  }
  // Taken before the index is appended, so the first value is the offset where the index begins.
  Trailer t{ file.size (), h.fixed.duration };
  std::vector<uint8_t> idx = write_index (index);
  file.insert (file.end (), idx.begin (), idx.end ());
  std::vector<uint8_t> tr = write_trailer (t);
  file.insert (file.end (), tr.begin (), tr.end ());
  g_file_set_contents (path.c_str (), reinterpret_cast<const char *> (file.data ()), gssize (file.size ()), nullptr);
  return path;
}

/* EOS or ERROR (the bus filter is a bit mask the extended types share). */
bool
wait_eos (TvxBus *bus)
{
  // Messages of another type that pass the mask are dropped and the wait goes on, with a fresh 60
  // seconds each time. A timeout counts as failure.
  for (;;) {
    TvxMessage *m = tvx_bus_timed_pop_filtered (bus, 60 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    if (!m)
      return false;
    // Read before the unref, which may free the message.
    TvxMessageType type = TVX_MESSAGE_TYPE (m);
    tvx_message_unref (m);
    if (type == TVX_MESSAGE_EOS)
      return true;
    if (type == TVX_MESSAGE_ERROR)
      return false;
  }
}

/* Toy-coded video, 320x240, through the muxer; answers its path ("" on failure). */
std::string
make_coded_file (int frames)
{
  gchar *dir = g_dir_make_tmp ("tvxm-bench-XXXXXX", nullptr);
  std::string path = std::string (dir) + "/coded.tvxm";
  g_free (dir);
  std::string description = "videotestsrc num-buffers=" + std::to_string (frames) +
                            " pattern=ball ! video/x-raw,format=I420,width=320,height=240 ! tvxtoyvideoenc ! "
                            "tvxmmux ! filesink location=\"" + path + "\"";
  GError *error = nullptr;
  TvxElement *pipeline = tvx_parse_launch (description.c_str (), &error);
  if (!pipeline) {
    g_clear_error (&error);
    return std::string ();
  }
  g_object_ref_sink (pipeline);
  TvxBus *bus = tvx_element_get_bus (pipeline);
  tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
  bool ok = wait_eos (bus);
  // Stopping the pipeline comes before the path is handed out, so filesink is done with the file
  // when it is read.
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
  g_object_unref (bus);
  g_object_unref (pipeline);
  return ok ? path : std::string ();
}

// The demuxer's pads appear only while it runs, so this link cannot be made when the pipeline is
// built. The data is the element that follows the demuxer: the decoder or the sink.
void
pad_added_cb (TvxElement *, TvxPad *pad, gpointer data)
{
  TvxElement *sink = static_cast<TvxElement *> (data);
  TvxPad *sinkpad = tvx_element_get_static_pad (sink, "sink");
  tvx_pad_link (pad, sinkpad);
  g_object_unref (sinkpad);
}

void
run_demux (benchmark::State &state, bool push, bool decode = false)
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  tvx_init (nullptr, nullptr);
  size_t size = size_t (state.range (0));
  int packets = kPackets;
  std::string path;
  if (decode) {
    // In decode mode the argument is a number of frames, and each frame counts as one item.
    packets = int (size);
    path = make_coded_file (packets);
    if (path.empty ()) {
      state.SkipWithError ("could not write the coded file");
      return;
    }
  } else {
    path = make_file (size);
  }
  gint64 file_size = 0;
  if (GStatBuf st; g_stat (path.c_str (), &st) == 0)
    file_size = gint64 (st.st_size);
  for (auto _ : state) {
    TvxElement *pipeline = tvx_pipeline_new (nullptr);
    g_object_ref_sink (pipeline);
    TvxElement *src = tvx_element_factory_make ("filesrc", nullptr);
    TvxElement *demux = tvx_element_factory_make ("tvxmdemux", nullptr);
    TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
    g_object_set (src, "location", path.c_str (), nullptr);
    g_object_set (sink, "sync", FALSE, nullptr);
    tvx_bin_add (TVX_BIN (pipeline), src);
    tvx_bin_add (TVX_BIN (pipeline), demux);
    tvx_bin_add (TVX_BIN (pipeline), sink);
    // first is what the demuxer's new pad gets linked to; with decoding, the decoder takes the
    // sink's place there.
    TvxElement *first = sink;
    if (decode) {
      first = tvx_element_factory_make ("tvxtoyvideodec", nullptr);
      tvx_bin_add (TVX_BIN (pipeline), first);
      tvx_element_link (first, sink);
    }
    if (push) {
      // With typefind in between, the demuxer is fed in push mode; linked straight to filesrc it
      // can pull.
      TvxElement *tf = tvx_element_factory_make ("typefind", nullptr);
      tvx_bin_add (TVX_BIN (pipeline), tf);
      tvx_element_link (src, tf);
      tvx_element_link (tf, demux);
    } else {
      tvx_element_link (src, demux);
    }
    // Connected before PLAYING, or the signal could be missed and the stream left unlinked.
    g_signal_connect (demux, "pad-added", G_CALLBACK (pad_added_cb), first);
    TvxBus *bus = tvx_element_get_bus (pipeline);
    gint64 start = g_get_monotonic_time ();
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    bool ok = wait_eos (bus);
    gint64 elapsed = g_get_monotonic_time () - start;
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    g_object_unref (bus);
    g_object_unref (pipeline);
    if (!ok) {
      state.SkipWithError ("the pipeline did not reach EOS");
      // Leaves only the loop, not the function, so the temporary file is still removed below.
      break;
    }
    state.SetIterationTime (double (elapsed) / 1e6);
  }
  // Counts the whole file, with header, packet starts and index, not just the payloads.
  state.SetBytesProcessed (int64_t (state.iterations ()) * file_size);
  state.SetItemsProcessed (int64_t (state.iterations ()) * packets);
  g_remove (path.c_str ());
  // The directory has to be empty to be removed, so the file goes first. Cutting the path at its
  // last slash gives the directory.
  g_rmdir (path.substr (0, path.rfind ('/')).c_str ());
}

void
BM_DemuxPull (benchmark::State &state)
{
  run_demux (state, false);
}

void
BM_DemuxPush (benchmark::State &state)
{
  run_demux (state, true);
}

/* argument: frames of 320x240 toy-coded video */
void
BM_DemuxDecode (benchmark::State &state)
{
  run_demux (state, false, true);
}

} // namespace

BENCHMARK (BM_DemuxDecode)->Arg (300)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DemuxPull)->Arg (256)->Arg (16384)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DemuxPush)->Arg (256)->Arg (16384)->UseManualTime ()->Unit (benchmark::kMillisecond);
