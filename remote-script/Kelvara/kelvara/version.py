"""The connector's wire version, which Kelvara checks before it asks anything.

This file also marks an installed connector: Kelvara looks for it in the User
Library to tell whether the connector is there.
"""

WIRE_VERSION = 16
