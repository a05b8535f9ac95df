# The tests read Orca's debug log while Orca runs: have it written out line by line, not in blocks.
from orca import debug

try:
    if debug.debugFile:
        debug.debugFile.reconfigure(line_buffering=True)
except Exception:
    pass
