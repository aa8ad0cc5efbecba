"""Audio files of the fixture set, made at test time with sox (never committed).

The set description lists them under "sample_files": file name -> {"rate",
"channels", "seconds", "synth": sox synth arguments after the length, "effects":
sox effects}. Paths in the set name their folder as "{samples}"; without a
folder the paths point at a folder that does not exist.
"""

import os
import subprocess

UNSET_FOLDER = "/nonexistent/kelvara-samples"


def facts(description):
    """name -> (sample rate, frames) of every listed file."""
    listed = description.get("sample_files", {})
    return dict((name, (int(sample["rate"]), int(round(float(sample["seconds"]) * int(sample["rate"])))))
                for name, sample in listed.items())


def generate(description, folder):
    """Writes the listed files that are missing into folder (made if needed)."""
    os.makedirs(folder, exist_ok=True)
    for name, sample in sorted(description.get("sample_files", {}).items()):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            continue
        partial = path + ".part.wav"
        command = ["sox", "-n", "-r", str(sample["rate"]), "-c", str(sample["channels"]), "-b", "16", partial,
                   "synth", str(sample["seconds"])] + sample["synth"].split() + sample.get("effects", "").split()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.replace(partial, path)


def resolve(text, folder):
    return text.replace("{samples}", folder or UNSET_FOLDER)
