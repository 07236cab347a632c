"""The framework from Python: a pipeline built from a description runs to EOS
on a GLib main loop while its bus messages are read, answers position and
duration queries, and a bad description raises the parse error; one built by
hand is iterated, probed and pulled from.

One TestCase class per file: CTest runs each of its tests in a process of its
own ("test_pipeline.py Pipeline.<test>")."""
import gc
import unittest

import gi
gi.require_version("Tvx", "1.0")
from gi.repository import GLib, Tvx  # noqa: E402

Tvx.init(None)

# a run that hangs fails here instead of at the test's time limit
TIMEOUT_MS = 20000


def run_to_end(pipeline, watch):
    """Plays pipeline on a main loop until EOS or ERROR; watch sees every message."""
    loop = GLib.MainLoop()
    timed_out = []

    def on_message(bus, message):
        watch(message)
        if message.type in (Tvx.MessageType.EOS, Tvx.MessageType.ERROR):
            loop.quit()
        return True

    def on_timeout():
        timed_out.append(True)
        loop.quit()
        return False

    bus = pipeline.get_bus()
    bus.add_watch(GLib.PRIORITY_DEFAULT, on_message)
    timer = GLib.timeout_add(TIMEOUT_MS, on_timeout)
    try:
        if pipeline.set_state(Tvx.State.PLAYING) == Tvx.StateChangeReturn.FAILURE:
            raise AssertionError("the pipeline refused PLAYING")
        loop.run()
    finally:
        if not timed_out:
            GLib.source_remove(timer)
        bus.remove_watch()
        pipeline.set_state(Tvx.State.NULL)
    if timed_out:
        raise AssertionError("no EOS within %d ms" % TIMEOUT_MS)


class Pipeline(unittest.TestCase):
    def test_runs_to_eos_reading_the_bus(self):
        pipeline = Tvx.parse_launch("videotestsrc num-buffers=10 ! identity name=id ! fakesink sync=false")
        self.assertIsInstance(pipeline, Tvx.Pipeline)
        self.assertEqual(pipeline.get_by_name("id").get_name(), "id")
        seen = []
        states = []

        def watch(message):
            seen.append(message.type)
            if message.type == Tvx.MessageType.STATE_CHANGED and message.src == pipeline:
                old, new, pending = message.parse_state_changed()
                states.append((old, new))

        run_to_end(pipeline, watch)
        self.assertEqual(seen[-1], Tvx.MessageType.EOS)
        self.assertNotIn(Tvx.MessageType.ERROR, seen)
        self.assertIn((Tvx.State.READY, Tvx.State.PAUSED), states)
        self.assertIn((Tvx.State.PAUSED, Tvx.State.PLAYING), states)

    def test_error_message_parses(self):
        # a source that cannot start: its error reaches the application with a GError
        pipeline = Tvx.parse_launch("filesrc location=/nonexistent/tavrix-python-test ! fakesink")
        bus = pipeline.get_bus()
        pipeline.set_state(Tvx.State.PAUSED)
        message = bus.timed_pop_filtered(5 * Tvx.SECOND, Tvx.MessageType.ERROR)
        pipeline.set_state(Tvx.State.NULL)
        self.assertIsNotNone(message)
        error, debug = message.parse_error()
        self.assertIsInstance(error, GLib.Error)
        self.assertTrue(error.message)
        self.assertIsInstance(debug, str)

    def test_position_and_duration(self):
        # 30 frames at the default 30/1
        pipeline = Tvx.parse_launch("videotestsrc num-buffers=30 ! fakesink")
        pipeline.set_state(Tvx.State.PAUSED)
        try:
            ret, state, pending = pipeline.get_state(Tvx.CLOCK_TIME_NONE)
            self.assertEqual(ret, Tvx.StateChangeReturn.SUCCESS)
            self.assertEqual(state, Tvx.State.PAUSED)
            self.assertEqual(pipeline.query_position(Tvx.Format.TIME), (True, 0))
            self.assertEqual(pipeline.query_duration(Tvx.Format.TIME), (True, Tvx.SECOND))
            query = Tvx.Query.new_duration(Tvx.Format.TIME)
            self.assertTrue(pipeline.query(query))
            self.assertEqual(query.parse_duration(), (Tvx.Format.TIME, Tvx.SECOND))
        finally:
            pipeline.set_state(Tvx.State.NULL)

    def test_elements_probes_and_samples(self):
        # built by hand: elements made, added and linked from Python
        pipeline = Tvx.Pipeline.new("by-hand")
        src = Tvx.ElementFactory.make("videotestsrc", "src")
        src.set_property("num-buffers", 3)
        sink = Tvx.ElementFactory.make("appsink", "sink")
        self.assertTrue(pipeline.add(src) and pipeline.add(sink))
        self.assertTrue(src.link(sink))
        names = []
        it = pipeline.iterate_elements()
        while True:
            result, element = it.next()
            if result != Tvx.IteratorResult.OK:
                break
            names.append(element.get_name())
        self.assertEqual(result, Tvx.IteratorResult.DONE)
        self.assertEqual(sorted(names), ["sink", "src"])

        pts = []

        def probe(pad, info):
            pts.append(info.get_buffer().pts)
            return Tvx.PadProbeReturn.OK

        pad = src.get_static_pad("src")
        probe_id = pad.add_probe(Tvx.PadProbeType.BUFFER, probe)
        pipeline.set_state(Tvx.State.PLAYING)
        try:
            samples = [sink.pull_sample() for _ in range(3)]
            self.assertEqual(samples[0].get_caps().get_structure(0).get_int("width"), (True, 320))
            self.assertEqual([sample.get_buffer().pts for sample in samples], pts)
            self.assertEqual(pad.get_current_caps().to_string(), samples[0].get_caps().to_string())
            # the sink ends once its samples were taken
            message = pipeline.get_bus().timed_pop_filtered(5 * Tvx.SECOND, Tvx.MessageType.EOS)
            self.assertIsNotNone(message)
        finally:
            pad.remove_probe(probe_id)
            pipeline.set_state(Tvx.State.NULL)
        self.assertEqual(len(pts), 3)
        self.assertEqual(pts, sorted(pts))

    def test_parsed_values_outlive_their_records(self):
        # what messages, events and queries hand out keeps its own references:
        # a wrong ownership would free it twice once the records are gone
        kept = []
        for _ in range(3):
            pipeline = Tvx.parse_launch("videotestsrc num-buffers=3 ! tvxtoyvideoenc name=enc ! fakesink name=sink")
            bus = pipeline.get_bus()
            pipeline.set_state(Tvx.State.PLAYING)
            while True:
                message = bus.timed_pop(5 * Tvx.SECOND)
                self.assertIsNotNone(message, "no EOS")
                if message.type == Tvx.MessageType.NEW_CLOCK:
                    kept.append(message.parse_new_clock())
                elif message.type == Tvx.MessageType.ASYNC_DONE:
                    kept.append(message.parse_async_done())
                elif message.type == Tvx.MessageType.STREAM_START:
                    kept.append(message.parse_group_id())
                if message.get_structure() is not None:
                    kept.append(message.get_structure())
                if message.type == Tvx.MessageType.EOS:
                    break
            pad = pipeline.get_by_name("sink").get_static_pad("sink")
            caps = pad.get_sticky_event(Tvx.EventType.CAPS, 0).parse_caps()
            segment = pad.get_sticky_event(Tvx.EventType.SEGMENT, 0).parse_segment()
            stream_id = pad.get_sticky_event(Tvx.EventType.STREAM_START, 0).parse_stream_start()
            query = Tvx.Query.new_caps(None)
            self.assertTrue(pad.query(query))
            kept += [caps, segment, stream_id, query.parse_caps_result(), pad.get_peer().get_parent_element()]
            pipeline.set_state(Tvx.State.NULL)
            del pipeline, bus, pad, query
            gc.collect()
        self.assertTrue(kept[-5].to_string().startswith("video/x-tvxtoy"))
        self.assertEqual(kept[-4].format, Tvx.Format.TIME)
        self.assertTrue(kept[-3])
        self.assertEqual(kept[-1].get_name(), "enc")
        kept.clear()
        gc.collect()

    def test_bad_description_raises(self):
        with self.assertRaises(GLib.Error) as raised:
            Tvx.parse_launch("fakesrc ! nosuchelement ! fakesink")
        self.assertIn("nosuchelement", raised.exception.message)

    def test_records_keep_their_values(self):
        caps = Tvx.Caps.from_string("video/x-raw, width=(int)320, height=(int)240")
        structure = caps.get_structure(0)
        self.assertEqual(structure.get_name(), "video/x-raw")
        self.assertEqual(structure.get_int("width"), (True, 320))
        self.assertEqual(caps.to_string(), "video/x-raw, width=(int)320, height=(int)240")
        buffer = Tvx.Buffer.new_memdup(b"tavrix")
        self.assertEqual(buffer.get_size(), 6)
        self.assertEqual(bytes(buffer.extract_dup(0, 6)), b"tavrix")


if __name__ == "__main__":
    unittest.main()
