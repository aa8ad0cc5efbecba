"""Kelvara's connector, loaded by Ableton Live as the control surface "Kelvara".

It answers Kelvara's read-only OSC queries on 127.0.0.1:11000 and replies to
127.0.0.1:11001; it serves only requests sent from there, Kelvara's own port.
It never changes the Live set.
"""

from .kelvara.surface import KelvaraSurface


def create_instance(c_instance):
    return KelvaraSurface(c_instance)
