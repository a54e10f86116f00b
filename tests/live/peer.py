"""The two ends of a tracker conversation for the live tests: a server on
TCP port 700 and a client, exchanging real protocol messages (commands,
answers, results, a status change, and results larger than one segment).

    peer.py server ADDRESS      answers until the client hangs up
    peer.py client ADDRESS      runs the conversation, then hangs up
    peer.py no-offload IFACE    sends real segments: no TSO/GSO on IFACE
"""
import ctypes
import fcntl
import math
import socket
import struct
import sys

PORT = 700
WAIT = 20.0


def message(*fields, fmt=None):
    """A message with its size field in front; `fmt` describes the fields."""
    body = struct.pack("<" + fmt, *fields)
    return struct.pack("<i", 4 + len(body)) + body


def command(command_id, fmt="", *params):
    return message(0, command_id, *params, fmt="ii" + fmt)


def answer(command_id, status=0, fmt="", *values):
    return message(0, command_id, status, *values, fmt="iii" + fmt)


def status_change(event):
    return message(8, event, fmt="ii")


def single_result(x, y, z):
    values = [0, 0, x, y, z,
              0.0000123456, 0.0000234567, 0.0000098765, 0.0000281234,
              0.00001201, -0.00000822, 0.00000345,
              0.00001512, 0.00001498, 0.00001021, 0.00002367,
              20.5, 1013.25, 45.0]
    return message(2, 0, *values, fmt="iiii" + "d" * 17)


def multi_result(count):
    head = struct.pack("<iiiiiddd", 3, 0, count, 1, 0, 20.5, 1013.25, 45.0)
    records = b"".join(
        struct.pack("<iiiddd", 0, 1000 + 10 * k, 0,
                    1250.0 + 10.0 * math.cos(0.01 * k), -340.5 + 10.0 * math.sin(0.01 * k), 102.25 + 0.1 * k)
        for k in range(count))
    body = head + records
    return struct.pack("<i", 4 + len(body)) + body


# What the client sends, and what the server answers to each command.
CONVERSATION = [
    (command(7), [answer(7), status_change(151)]),                        # Initialize
    (command(49), [answer(49), single_result(1250.123456, -340.5, 102.25)]),  # StartMeasurement
    (command(49), [answer(49), multi_result(3)]),
    (command(49), [answer(49), multi_result(80)]),                        # 2928 bytes: three segments
    (command(52), [answer(52)]),                                          # StopMeasurement
    (command(10), [answer(10)]),                                          # Park
]


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(sock):
    head = read_exactly(sock, 4)
    if head is None:
        return None
    size = struct.unpack("<i", head)[0]
    rest = read_exactly(sock, size - 4)
    return None if rest is None else head + rest


def serve(address):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, PORT))
    listener.listen(1)
    print("ready", flush=True)
    listener.settimeout(WAIT)
    conn, _ = listener.accept()
    conn.settimeout(WAIT)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for expected, replies in CONVERSATION:
        if read_message(conn) != expected:
            sys.exit("unexpected command")
        for reply in replies:
            conn.sendall(reply)
    read_message(conn)  # the client's end
    conn.close()
    listener.close()


def run_client(address):
    sock = socket.create_connection((address, PORT), timeout=WAIT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for request, replies in CONVERSATION:
        sock.sendall(request)
        for reply in replies:
            got = read_message(sock)
            if got != reply:
                sys.exit("unexpected reply to %r" % request[:12])
    sock.shutdown(socket.SHUT_WR)
    sock.recv(1)  # wait for the server's end
    sock.close()
    print("done", flush=True)


def no_offload(interface):
    """Switches TCP segmentation offload off, so that the capture sees the
    segments that go on the wire rather than one large buffer."""
    SIOCETHTOOL = 0x8946
    ETHTOOL_STSO, ETHTOOL_SGSO = 0x1F, 0x24
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for cmd in (ETHTOOL_STSO, ETHTOOL_SGSO):
        value = ctypes.create_string_buffer(struct.pack("II", cmd, 0))
        ifreq = struct.pack("16sP", interface.encode(), ctypes.addressof(value)) + b"\0" * 16
        fcntl.ioctl(sock.fileno(), SIOCETHTOOL, ifreq)
    sock.close()


if __name__ == "__main__":
    role, arg = sys.argv[1], sys.argv[2]
    {"server": serve, "client": run_client, "no-offload": no_offload}[role](arg)
