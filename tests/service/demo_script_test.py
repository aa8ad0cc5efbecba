"""The stand-in's demo script: the reads it asks for and the answer it writes."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_script  # noqa: E402

ACCOUNT = {"id": "m1", "email": "a@example.org", "access": "active", "capture": True, "consent_epoch": 3}

CONTEXT = "\n".join([
    "SET  120 BPM · A minor · stopped",
    "GOAL  dark garage, 2am",
    "",
    "TRACKS  (3)",
    " 0 «Kick» -6.0 dB",
    " 1 «Bass | Sub» muted",
    " 2 «Pad»",
    "",
    "This is everything cached locally.",
])


def request(messages):
    return {"body": {"messages": [{"role": "system", "content": "prompt"}, *messages,
                                  {"role": "system", "content": "reminder"}]}}


def question(text="How is the low end?", context=CONTEXT):
    return {"role": "user", "content": context + "\n\n---\n\n" + text}


def answered_round(first_reply, mixer, clips, history=(), asked=None):
    """The conversation of the second round, as the page sends it: the
    earlier questions and answers of the thread (without their set context),
    then this question with the set context of now."""
    calls = first_reply["tool_calls"]
    results = {"get_mixer": mixer, "get_clips": clips}
    return [*history, asked or question(), {"role": "assistant", "content": None, "tool_calls": calls}] + [
        {"role": "tool", "tool_call_id": call["id"], "content": json.dumps(results[call["function"]["name"]])}
        for call in calls
    ]


def result(value, missing_reason=None):
    return {"value": value, "queried_at": 1, "fresh_as_of": None, "fresh": True,
            "missing_reason": missing_reason}


MIXER = result({"tracks": [{"track": 0, "volume": "-6.0 dB", "pan": "C", "output": "«Master»", "sends": []},
                           {"track": 1, "volume": "-inf dB", "pan": "C", "output": "«Master»", "sends": []}],
                "returns": [], "master": None})
CLIPS = result({"tracks": [{"track": 0, "midi": True, "clips": [{"slot": 0, "name": "«A»"}, {"slot": 2, "name": "«B»"}],
                            "total_slots": 8},
                           {"track": 1, "midi": True, "clips": [], "total_slots": 8},
                           {"track": 2, "midi": False, "clips": [{"slot": 1, "name": "«C»"}], "total_slots": 8}],
                "missing": [], "midi_missing": []})


class DemoScriptTest(unittest.TestCase):
    def test_first_round_asks_for_mixer_and_clips_together(self):
        reply = demo_script.reply(request([question()]), ACCOUNT)
        self.assertEqual([c["function"]["name"] for c in reply["tool_calls"]], ["get_mixer", "get_clips"])
        self.assertEqual(len({c["id"] for c in reply["tool_calls"]}), 2)
        self.assertEqual(reply["text"], "")
        self.assertEqual((reply["capture"], reply["consent_epoch"], reply["account"]), (True, 3, ACCOUNT))

    def test_second_round_tabulates_names_levels_and_clip_counts_with_one_term(self):
        first = demo_script.reply(request([question()]), ACCOUNT)
        reply = demo_script.reply(request(answered_round(first, MIXER, CLIPS)), ACCOUNT)
        self.assertEqual(reply["tool_calls"], [])
        text = reply["text"]
        self.assertIn("not from a language model", text)
        self.assertIn("| Track | Volume | Clips |\n|---|---|---|\n"
                      "| «Kick» | -6.0 dB | 2 |\n"
                      "| «Bass | Sub» | -inf dB | 0 |\n"
                      "| «Pad» | not read | 1 |\n", text)
        self.assertIn("**3 tracks read, 3 clips on them**.", text)
        self.assertTrue(text.endswith("```terms\n" + demo_script.TERM_LINE + "\n```"))
        self.assertNotIn("Not everything was read", text)

    def test_a_read_that_failed_is_named_and_its_column_not_read(self):
        first = demo_script.reply(request([question()]), ACCOUNT)
        failed = result(None, "tool_failed: The connector did not answer.")
        reply = demo_script.reply(request(answered_round(first, failed, CLIPS)), ACCOUNT)
        self.assertIn("| «Kick» | not read | 2 |", reply["text"])
        self.assertIn("Not everything was read (`get_mixer`: `tool_failed`: The connector did not answer.).",
                      reply["text"])

    def test_every_code_of_joined_reasons_is_in_a_code_span(self):
        first = demo_script.reply(request([question()]), ACCOUNT)
        short = result({"tracks": []}, "truncated_to_first_512_tracks: the set has 600; no_reply_for_tracks: 3, 7; "
                       "model_output_limited: continue each track using next_slot")
        reply = demo_script.reply(request(answered_round(first, short, CLIPS)), ACCOUNT)
        self.assertIn("(`get_mixer`: `truncated_to_first_512_tracks`: the set has 600; `no_reply_for_tracks`: 3, 7; "
                      "`model_output_limited`: continue each track using `next_slot`).", reply["text"])

    def test_a_large_set_shows_its_first_eight_tracks_and_counts_all(self):
        first = demo_script.reply(request([question()]), ACCOUNT)
        many = result({"tracks": [{"track": i, "clips": [{"slot": 0, "name": "«x»"}]} for i in range(600)]})
        text = demo_script.reply(request(answered_round(first, MIXER, many)), ACCOUNT)["text"]
        rows = [line for line in text.split("\n") if line.startswith("| ")][1:]
        self.assertEqual(len(rows), 8)
        self.assertIn("| Track 8 | not read | 1 |", text)
        self.assertIn("**600 tracks read, 600 clips on them**; the table shows the first 8.", text)

    def test_every_question_of_a_thread_names_the_tracks_of_its_own_set_context(self):
        renamed = CONTEXT.replace("«Kick»", "«Kick 2»")
        history = []
        for text, context, first_row in (("How is the low end?", CONTEXT, "| «Kick» | -6.0 dB | 2 |"),
                                         ("And now?", renamed, "| «Kick 2» | -6.0 dB | 2 |")):
            with self.subTest(text):
                asked = question(text, context)
                first = demo_script.reply(request([*history, asked]), ACCOUNT)
                answer = demo_script.reply(request(answered_round(first, MIXER, CLIPS, history, asked)),
                                           ACCOUNT)["text"]
                self.assertIn(first_row, answer)
                self.assertIn("| «Pad» | not read | 1 |", answer)
                self.assertNotRegex(answer, r"\| Track \d")
                history += [{"role": "user", "content": text}, {"role": "assistant", "content": answer}]

    def test_a_new_question_reads_again_whatever_came_before(self):
        first = demo_script.reply(request([question()]), ACCOUNT)
        earlier = answered_round(first, MIXER, CLIPS) + [{"role": "assistant", "content": "the table"}]
        reply = demo_script.reply(request(earlier + [question("And now?")]), ACCOUNT)
        self.assertEqual([c["function"]["name"] for c in reply["tool_calls"]], ["get_mixer", "get_clips"])


if __name__ == "__main__":
    unittest.main()
