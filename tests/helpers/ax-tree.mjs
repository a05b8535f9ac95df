// What chromium's accessibility tree gives a screen reader, read over a DevTools session of its own
// that is detached again whatever the reading does.

async function withSession(page, read) {
  const cdp = await page.context().newCDPSession(page);
  try {
    return await read(cdp);
  } finally {
    await cdp.detach();
  }
}

/**
 * Every node shown, as { role, name, ...props }: `props` maps a key to the name of the node property
 * whose value it takes (undefined where the node has none), as { popup: 'hasPopup' }.
 */
export const axTree = (page, props = {}) => withSession(page, async (cdp) => {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  return nodes.filter((n) => !n.ignored).map((n) => ({
    role: n.role?.value,
    name: n.name?.value ?? '',
    ...Object.fromEntries(Object.entries(props).map(([key, prop]) => [key, n.properties?.find((p) => p.name === prop)?.value.value])),
  }));
});

/** Name and description of the element `sel`. */
export const axOf = (page, sel) => withSession(page, async (cdp) => {
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: sel });
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  return { name: nodes[0].name?.value ?? '', description: nodes[0].description?.value ?? '' };
});
