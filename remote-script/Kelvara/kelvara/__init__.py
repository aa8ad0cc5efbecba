"""Kelvara's connector: answers Kelvara's OSC reads about the open Live set.

Modules:
  osc        OSC 1.0 message codec
  budget     datagram size accounting and fitting replies into one datagram
  live_api   the only module that touches Live's objects
  digest     fingerprints and content hashes
  replies    one handler per read address
  listeners  the song and view values pushed after a subscription
  endpoint   the loopback UDP socket
  surface    the control surface object that Live drives
"""
