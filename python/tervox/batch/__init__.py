"""Many recordings converted at once on Dask: python -m tervox.batch IN... --out DIR --format F.

Each recording is one task, converted by the tervox-convert tool on whichever worker
runs it; see __main__ for the command line. Needs Dask and Dask's distributed
scheduler (Debian: python3-dask and python3-distributed, for /usr/bin/python3).
"""
