"""Measures the camera helper's live view against ffmpeg alone (see run.sh).

Runs inside a fresh network namespace: brings loopback up, starts the test
camera and the helper, and prints one table. Exit status 1 when the CPU goal
is missed."""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

build = os.path.abspath(sys.argv[1])
runtime = os.path.join(build, "share", "orvello", "Runtime")
helper_program = os.path.join(runtime, "helper", "orvello-helper")
camera_program = os.path.join(build, "bin", "bench_rtsp_camera")
seconds = 30
goal = 1.2
url = "rtsp://viewer:bench%20pw@127.0.0.1:8554/stream"
token = "bench-session"


def cpu(pids):
    """CPU seconds of the processes so far, to the nanosecond (schedstat)."""
    total = 0
    for pid in pids:
        try:
            total += int(open(f"/proc/{pid}/schedstat").read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total / 1e9


def children(pid):
    try:
        return [int(p) for p in open(f"/proc/{pid}/task/{pid}/children").read().split()]
    except OSError:
        return []


def request(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:18788" + path, data=data, method=method,
                                 headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as answer:
        return json.loads(answer.read())


def fetch(address):
    req = urllib.request.Request(address, headers={"Origin": "orvello://app"})
    with urllib.request.urlopen(req, timeout=30) as answer:
        return answer.read()


subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
camera = subprocess.Popen([camera_program, "8554", "viewer", "bench pw", "1280", "720", "2500"],
                          stdout=subprocess.PIPE)
camera.stdout.readline()

# ffmpeg alone: the helper's own arguments, its input list on descriptor 3.
listing = "ffconcat version 1.0\nfile '%s'\noption rtsp_transport tcp\noption timeout 5000000\n" % url
read_end, write_end = os.pipe()
os.write(write_end, listing.encode())
os.close(write_end)
started = time.monotonic()
ffmpeg = subprocess.Popen(
    [os.path.join(runtime, "ffmpeg"), "-nostdin", "-v", "error", "-fflags", "+nobuffer", "-analyzeduration",
     "1000000", "-probesize", "500000", "-protocol_whitelist", "file,pipe,rtsp,rtsps,rtp,srtp,tcp,udp,tls", "-f",
     "concat", "-safe", "0", "-i", "pipe:3", "-map", "0:v:0", "-an", "-c:v", "copy", "-f", "mp4", "-movflags",
     "frag_keyframe+empty_moov+default_base_moof", "pipe:1"],
    stdout=subprocess.PIPE, pass_fds=(read_end, 3), preexec_fn=lambda: os.dup2(read_end, 3))
os.close(read_end)
buffered = b""
while b"moof" not in buffered:
    chunk = ffmpeg.stdout.read1(65536)
    if not chunk:
        sys.exit("ffmpeg ended before its first fragment")
    buffered += chunk
ffmpeg_latency = time.monotonic() - started
before = cpu([ffmpeg.pid])
window = time.monotonic() + seconds
while time.monotonic() < window:
    ffmpeg.stdout.read1(65536)
ffmpeg_cpu = (cpu([ffmpeg.pid]) - before) / seconds
ffmpeg.kill()
ffmpeg.wait()

# The helper, started as the application starts it.
folder = "/tmp/orvello-helper-bench-%d" % os.getpid()
os.makedirs(folder, exist_ok=True)
key = base64.urlsafe_b64encode(os.urandom(32)).decode()
env = {"PATH": "/usr/bin:/bin", "ORVELLO_PRIVATE_DIR": folder, "ORVELLO_FFMPEG": os.path.join(runtime, "ffmpeg"),
       "ORVELLO_FFPROBE": os.path.join(runtime, "ffprobe")}
helper = subprocess.Popen([helper_program], stdin=subprocess.PIPE, env=env, cwd=folder)
helper.stdin.write(json.dumps({"session": token, "key": key, "parentPid": os.getpid()}).encode())
helper.stdin.close()
for _ in range(100):
    try:
        request("GET", "/health")
        break
    except OSError:
        time.sleep(0.1)
camera_id = request("POST", "/v1/cameras", {"url": url})["camera"]["id"]
started = time.monotonic()
session = request("POST", "/v1/cameras/%s/session" % camera_id, {})["session"]
fetch(session["init"])
segment = session["firstSegment"]
fetch(session["segments"] + "%d.m4s" % segment)
helper_latency = time.monotonic() - started

pids = [helper.pid] + children(helper.pid)
before = cpu(pids)
window = time.monotonic() + seconds
while time.monotonic() < window:
    segment += 1
    try:
        fetch(session["segments"] + "%d.m4s" % segment)
    except urllib.error.HTTPError as error:
        if error.code != 410:
            raise
        segment = json.loads(error.read())["next"] - 1
helper_cpu = (cpu(pids) - before) / seconds
helper.terminate()
helper.wait()
camera.kill()
camera.wait()
subprocess.run(["rm", "-rf", folder])

ratio = helper_cpu / ffmpeg_cpu if ffmpeg_cpu > 0 else float("inf")
print("| measure | camera helper | ffmpeg alone | ratio | goal |")
print("|---|---|---|---|---|")
print("| start-up to the first media segment (ms) | %.0f | %.0f | %.2f | (reported) |"
      % (helper_latency * 1000, ffmpeg_latency * 1000, helper_latency / ffmpeg_latency))
print("| CPU per live stream (%% of a core) | %.2f | %.2f | %.2f | <= %.1f |"
      % (helper_cpu * 100, ffmpeg_cpu * 100, ratio, goal))
if ratio > goal:
    print("camera helper benchmark: the CPU goal is missed", file=sys.stderr)
    sys.exit(1)
