"""The bus is read as a feed is: the tests of subscriptions, with a bridge between hub and reader."""

import asyncio
import contextlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading

import pytest

import tivra
import tivra.sim
from bridges import Bridge, free_port
from days import ROOT
from hubs import wait_live, wait_until
# Each takes what is here for a feed.
from test_subscriptions import (  # noqa: F401
    publish_bids, read_bids,
    test_a_gap_is_told_at_once_whatever_waits,
    test_a_loss_is_a_gap_before_the_new_image,
    test_a_reader_that_blocks_the_hub_loses_no_row_for_want_of_bytes,
    test_a_reader_that_blocks_the_hub_loses_nothing,
    test_a_slow_reader_learns_what_it_lost,
    test_batches_have_every_row_in_order,
    test_cancelled_reads_lose_no_row,
    test_events_come_in_order_with_their_values,
    test_one_loop_reads_many_subscriptions_and_loops_follow_each_other,
    test_rows_before_the_first_batches_are_not_lost,
    test_subscriptions_of_one_loop_may_come_and_go,
    test_symbols_come_and_go,
    test_the_board_keeps_the_last_values)


@pytest.fixture
def bridge(hub, tmp_path):
    with Bridge(hub, tmp_path) as running:
        hub.wait_for_subscriptions(3)
        yield running


@contextlib.contextmanager
def open_when_ready(url, **options):
    """The bridge may still be creating what it needs there."""
    opened = []

    def is_open():
        try:
            opened.append(tivra.bus.connect(url, **options).open())
        except tivra.OpenFailed:
            return False
        return True

    wait_until(is_open, "the bus")
    try:
        yield opened[0]
    finally:
        opened[0].close()


@pytest.fixture
def feed(bridge):
    with open_when_ready(bridge.url) as bus:
        yield bus


def watch(url, hub, bid, **options):
    """A program that knows nothing of where its data comes from."""
    with tivra.connect(url, **options) as source:
        snap = source.snapshot(100, "IBM").get()
        sub = source.subscribe(100, ["IBM", "AIG"], fields=["BID", "BID.SIZE", "QUOTE.DATETIME"])
        source.board.add(100, "IBM")
        wait_live(sub, "IBM", "AIG")
        wait_until(lambda: source.board.get(100, "IBM") and source.board[100, "IBM"].state == "live", "a row")
        for each in (bid - 0.25, bid):
            hub.publish(100, "IBM", {"BID": each, "BID.SIZE": 7})
        found, gaps = read_bids(sub.batches(max_wait=0), bid)
        wait_until(lambda: source.board[100, "IBM"].get("BID") == bid, "the last value")
        row, state = source.board[100, "IBM"], source.state
    assert found[-2:] == [bid - 0.25, bid]
    return snap["SYMBOL.NAME"], gaps, row["SYMBOL.NAME"], row.symbol, row["BID.SIZE"], row.stale, state, source.state


def test_a_program_moves_from_hub_to_bus_by_its_url(hub, bridge):
    with open_when_ready(bridge.url):
        pass
    answers = [watch(f"tivra://demo@{hub.address}", hub, 3.5, password="demo"), watch(bridge.url, hub, 4.5)]
    assert answers[0] == answers[1]
    assert answers[0][3:] == ("IBM", 7, False, "established", "closed")


def test_columns_have_the_types_of_the_hub(hub, feed):
    fields = ["BID", "BID.SIZE", "QUOTE.DATETIME", "SYMBOL.NAME", "SYMBOL.TICKER", "ENUM.SRC.ID"]
    types = []
    with tivra.Feed(hub.address, user="demo", password="demo") as direct:
        for source in (direct, feed):
            batch = next(source.subscribe(100, "IBM", fields=fields).batches(max_rows=1))
            types.append(batch.to_arrow().schema)
    assert types[0] == types[1]


def test_callbacks_hear_of_everything(hub, feed):
    heard = []
    sub = feed.subscribe(100, "IBM", on_update=heard.append, on_state=heard.append, on_gap=heard.append)
    wait_live(sub, "IBM")
    publish_bids(hub, 2)
    hub.drop_connections()
    wait_until(lambda: any(event.kind == "gap" for event in heard) and sub.state("IBM") == "live")
    kinds = [event.kind for event in heard]
    assert kinds[:2] == ["image", "state"] and heard[kinds.index("gap")].gap.cause == "loss"
    sub.close()


@pytest.mark.parametrize("payload", ["json", "body", "arrow"])
def test_a_bridge_that_is_replaced_is_a_gap_whatever_the_next_one_writes(hub, bridge, feed, payload):
    sub = feed.subscribe(100, "IBM", fields=["BID"])
    wait_live(sub, "IBM")
    bridge.bridge.kill()
    bridge.bridge.wait()
    bridge.__class__.run(bridge, "second", *[str(word) for word in bridge.bridge.args], "--payload", payload)
    gaps = []
    for batch in sub.batches():
        gaps += batch.gaps
        if gaps:
            break
    assert [gap.cause for gap in gaps] == ["takeover"]
    wait_live(sub, "IBM")
    publish_bids(hub, 3)
    assert read_bids(sub.batches(), 2)[0][-3:] == [0.0, 1.0, 2.0]


def test_a_reader_that_blocks_the_bus_can_end_what_it_reads(hub, feed):
    sub = feed.subscribe(100, "IBM", fields=["BID"], max_rows=10, policy="block")
    wait_live(sub, "IBM")
    publish_bids(hub, 500)
    wait_until(lambda: sub.stats()["waiting"] >= 9)
    removing = threading.Thread(target=sub.remove, args=("IBM",), daemon=True)
    removing.start()
    removing.join(20)
    assert not removing.is_alive()
    wait_live(feed.subscribe(100, "AIG"), "AIG")


@pytest.mark.parametrize("policy", ["drop_oldest", "block"])
def test_iteration_ends_with_the_connection(hub, feed, policy):
    async def main():
        sub = feed.subscribe(100, ["IBM"], policy=policy, max_rows=2)
        wait_live(sub, "IBM")
        publish_bids(hub, 20)

        async def read():
            return [event.kind async for event in sub]

        reading = asyncio.ensure_future(read())
        await asyncio.sleep(0)
        await feed.aclose()
        return await asyncio.wait_for(reading, 20)

    assert "state" in asyncio.run(main())
    with pytest.raises(tivra.Error):
        feed.subscribe(100, "IBM")


def test_the_engine_may_come_and_go(bridge, feed):
    problems, states = [], []
    with open_when_ready(bridge.url, on_error=problems.append, on_state=states.append) as bus:
        sub = bus.subscribe(100, "IBM")
        wait_live(sub, "IBM")
        bridge.server.send_signal(signal.SIGKILL)
        bridge.server.wait()
        wait_until(lambda: sub.state("IBM") == "stale" and bus.state == "recovering", "stale")
        bridge.__class__.run(bridge, "server2", *[str(word) for word in bridge.server.args])
        wait_until(lambda: sub.state("IBM") == "live" and bus.state == "established", "live again")
    assert [str(change.after) for change in states][:2] == ["recovering", "established"]
    assert all(isinstance(problem, tivra.bus.Problem) and problem.kind == "engine" for problem in problems)


@pytest.mark.parametrize("url, error", [
    ("nats://user:secret@127.0.0.1", tivra.ConfigError),
    ("nats://", tivra.ConfigError),
    ("http://127.0.0.1", tivra.ConfigError),
    (f"nats://127.0.0.1:{free_port()}", tivra.OpenFailed),
])
@pytest.mark.parametrize("is_async", [False, True])
def test_what_cant_be_opened(url, error, is_async):
    with pytest.raises(error) as raised:
        if is_async:
            asyncio.run(tivra.bus.connect(url).aopen())
        else:
            tivra.bus.connect(url).open()
    assert "secret" not in str(raised.value)


def test_what_the_bus_doesnt_have(feed):
    with pytest.raises(tivra.UnknownField, match="NO.SUCH"):
        feed.subscribe(100, "IBM", fields=["NO.SUCH"])
    with pytest.raises(tivra.InvalidArgument):
        feed.subscribe(100, "A|B")
    with pytest.raises(tivra.Timeout):
        feed.snapshot(100, "NOBODYS", timeout=0.2).get()
    with pytest.raises(tivra.Closed):
        feed.open()
    with pytest.raises(tivra.Closed):
        tivra.bus.connect("nats://127.0.0.1").snapshot(100, "IBM")


def test_snapshots_end_with_their_connection(feed):
    async def await_one():
        answer = feed.snapshot(100, "NOBODYS", timeout=60)
        asyncio.get_running_loop().call_soon(feed.close)
        await answer

    before = feed.snapshot(100, "NOBODYS", timeout=60)
    with pytest.raises(tivra.Closed, match="has been closed"):
        asyncio.run(asyncio.wait_for(await_one(), 30))
    with pytest.raises(tivra.Closed, match="has been closed"):
        before.get()


def test_a_forked_child_leaves_it_alone(feed):
    sub = feed.subscribe(100, "IBM", fields=["BID"])
    wait_live(sub, "IBM")
    child = os.fork()
    if child == 0:
        code = 1
        try:
            feed.subscribe(100, "IBM")
        except tivra.Closed:
            code = 0
        finally:
            del sub, feed
            os._exit(code)
    assert os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0
    assert feed.snapshot(100, "IBM").get()["SYMBOL.NAME"]


def test_the_guide_reads_from_either(hub, bridge, capsys):
    guide = (ROOT / "docs" / "bridge.md").read_text()
    piece = next(piece for piece in re.findall(r"```python\n(.*?)```", guide, re.S) if "tivra.connect" in piece)
    with open_when_ready(bridge.url):
        pass
    for url in (bridge.url, f"tivra://demo@{hub.address}"):
        exec(compile(piece.replace("sys.argv", repr(["", url])), "docs/bridge.md", "exec"), {})
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 4 and lines[0] == lines[2] and "'BID'" in lines[1] and "'BID'" in lines[3]


def _missing_library(module):
    module.write_bytes(module.read_bytes().replace(b"libnats.so", b"libnone.so"))


@pytest.mark.parametrize("lose, said", [(_missing_library, "libnone.so"), (os.remove, "install libnats-dev")])
def test_hubs_are_read_without_the_engines_libraries(hub, tmp_path, lose, said):
    package = tmp_path / "tivra"
    shutil.copytree(pathlib.Path(tivra.__file__).parent, package)
    lose(next(package.glob("_bus.*.so")))
    program = f"""import tivra
print(tivra.__file__)
with tivra.connect("tivra://demo@{hub.address}/", password="demo") as feed:
    feed.snapshot(100, "IBM").get()
try:
    tivra.connect("nats://127.0.0.1")
except ImportError as error:
    print(error)
"""
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    where, error = done.stdout.splitlines()
    assert where == str(package / "__init__.py") and said in error, done.stdout + done.stderr
