"""The validation library from Python: a runner monitors a pipeline and its
reports (issue id, level, message) and exit code are read; a reporter written
in Python files reports through the library's interface; a severity override
set from Python changes the level of what a monitor files; a media descriptor
written from a discovered clip reads back and compares equal.

A process makes its runners before its first element, so each test runs in
a process of its own (CTest runs "test_validate.py Validate.<test>")."""
import os
import tempfile
import unittest

import gi
gi.require_version("Tvx", "1.0")
gi.require_version("TvxValidate", "1.0")
from gi.repository import GLib, GObject, Tvx, TvxValidate  # noqa: E402

Tvx.init(None)
TvxValidate.init()

AFTER_EOS = GLib.quark_from_string("buffer::after-eos")
INVALID_SEQNUM = GLib.quark_from_string("event::invalid-seqnum")


def play_monitored(runner, description):
    """Runs description to its end under a monitor; returns the pipeline."""
    pipeline = Tvx.parse_launch(description)
    monitor = TvxValidate.Monitor.factory_create(pipeline, runner, None)
    if monitor.get_pipeline() != pipeline:
        raise AssertionError("the monitor does not watch the pipeline")
    bus = pipeline.get_bus()
    pipeline.set_state(Tvx.State.PLAYING)
    message = bus.timed_pop_filtered(20 * Tvx.SECOND, Tvx.MessageType.EOS | Tvx.MessageType.ERROR)
    pipeline.set_state(Tvx.State.NULL)
    if message is None:
        raise AssertionError("no EOS from %s" % description)
    return pipeline, monitor


def reports_of(runner):
    return [(GLib.quark_to_string(r.get_issue_id()), r.get_level(), r.get_message())
            for r in runner.get_reports()]


class PythonReporter(GObject.Object, TvxValidate.Reporter):
    """Files reports for the runner it is given, keeping every report it
    sees; DROP_ISSUE is stopped on the way."""
    validate_runner = GObject.Property(type=TvxValidate.Runner, flags=GObject.ParamFlags.READWRITE)
    DROP_ISSUE = GLib.quark_from_string("buffer::before-segment")

    def __init__(self, name, runner):
        super().__init__()
        self.init(name)
        self.set_runner(runner)
        self.seen = []

    def do_intercept_report(self, report):
        self.seen.append(GLib.quark_to_string(report.get_issue_id()))
        if report.get_issue_id() == self.DROP_ISSUE:
            return TvxValidate.InterceptionReturn.DROP
        return TvxValidate.InterceptionReturn.REPORT

    def do_get_reporting_level(self):
        return TvxValidate.ReportingDetails.ALL


class Validate(unittest.TestCase):
    def test_clean_pipeline_has_no_report(self):
        runner = TvxValidate.Runner.new()
        play_monitored(runner, "videotestsrc num-buffers=5 ! identity ! fakesink sync=false")
        self.assertEqual(reports_of(runner), [])
        self.assertEqual(runner.get_reports_count(), 0)
        self.assertEqual(runner.exit(False), 0)

    def test_faulty_element_reports_and_fails(self):
        runner = TvxValidate.Runner.new()
        play_monitored(runner, "fakesrc num-buffers=3 ! seqzero name=faulty ! fakesink")
        reports = reports_of(runner)
        self.assertTrue(reports, "no report on a SEGMENT with seqnum 0")
        issue, level, message = reports[0]
        self.assertEqual(issue, "event::invalid-seqnum")
        self.assertEqual(level, TvxValidate.ReportLevel.CRITICAL)
        self.assertIn("invalid SEQNUM", message)
        self.assertIn("faulty", runner.get_reports()[0].get_reporter_name())
        self.assertEqual(runner.exit(False), TvxValidate.RUNNER_CRITICALS_EXIT_CODE)

    def test_reporter_written_in_python(self):
        runner = TvxValidate.Runner.new()
        reporter = PythonReporter("py-reporter", runner)
        self.assertEqual(reporter.get_name(), "py-reporter")
        self.assertEqual(reporter.get_runner(), runner)
        reporter.report_simple(AFTER_EOS, "a buffer from Python")
        reporter.report_simple(PythonReporter.DROP_ISSUE, "stopped by the reporter")
        self.assertEqual(reporter.seen, ["buffer::after-eos", "buffer::before-segment"])
        self.assertEqual(reporter.get_reports_count(), 1)
        stored = reporter.get_report(AFTER_EOS)
        self.assertEqual(stored.get_message(), "a buffer from Python")
        self.assertIs(stored.get_reporter(), reporter)
        self.assertEqual(reports_of(runner), [("buffer::after-eos", TvxValidate.Issue.from_id(AFTER_EOS).default_level,
                                                "a buffer from Python")])
        self.assertEqual(runner.get_reports()[0].get_reporter_name(), "py-reporter")

    def test_severity_override_from_python(self):
        override = TvxValidate.Override.new()
        override.change_severity(INVALID_SEQNUM, TvxValidate.ReportLevel.WARNING)
        self.assertEqual(override.get_severity(INVALID_SEQNUM, TvxValidate.ReportLevel.CRITICAL),
                         TvxValidate.ReportLevel.WARNING)
        TvxValidate.Override.register_by_name("overridden", override)
        runner = TvxValidate.Runner.new()
        play_monitored(runner, "fakesrc num-buffers=3 ! seqzero name=overridden ! fakesink")
        levels = {issue: level for issue, level, _ in reports_of(runner)}
        self.assertEqual(levels.get("event::invalid-seqnum"), TvxValidate.ReportLevel.WARNING)
        self.assertEqual(runner.exit(False), 0)

    def test_media_descriptor_round_trip(self):
        runner = TvxValidate.Runner.new()
        with tempfile.TemporaryDirectory() as tmp:
            clip = os.path.join(tmp, "clip.tvxm")
            pipeline = Tvx.parse_launch("videotestsrc num-buffers=5 ! tvxtoyvideoenc ! tvxmmux ! filesink name=out")
            pipeline.get_by_name("out").set_property("location", clip)
            pipeline.set_state(Tvx.State.PLAYING)
            self.assertIsNotNone(pipeline.get_bus().timed_pop_filtered(10 * Tvx.SECOND, Tvx.MessageType.EOS))
            pipeline.set_state(Tvx.State.NULL)

            writer = TvxValidate.MediaDescriptorWriter.new_discover(
                runner, "file://" + clip, TvxValidate.MediaDescriptorWriterFlags.FULL)
            self.assertEqual(writer.get_duration(), 5 * Tvx.SECOND // 30)
            xml = os.path.join(tmp, "clip.xml")
            self.assertTrue(writer.write(xml))
            parser = TvxValidate.MediaDescriptorParser.new(runner, xml)
            self.assertEqual(parser.get_xml_path(), xml)
            self.assertEqual(parser.get_duration(), writer.get_duration())
            self.assertEqual(len(parser.get_pads()), 1)
            self.assertTrue(TvxValidate.media_descriptors_compare(parser, writer))
            with self.assertRaises(GLib.Error):
                TvxValidate.MediaDescriptorParser.new_from_xml(runner, "<file")
        self.assertEqual(reports_of(runner), [])


if __name__ == "__main__":
    unittest.main()
