# Starts Orca as its own launcher does, but as one reader among others: the launcher refuses to start
# while any process of this user is named "orca", and names itself so. Each test's reader keeps to the
# bus and display it was given, and leaves other readers on the machine alone.
import sys
from importlib.machinery import SourceFileLoader

launcher = SourceFileLoader('orca_launcher', '/usr/bin/orca').load_module()
launcher.otherOrcas = lambda: []
launcher.setProcessName = lambda name: None
sys.argv[0] = 'orca'
sys.exit(launcher.main())
